/*
 * Checks a bounded, thread-safe log of entries, the text it exports and the way it tells a reader
 * what changed. Writers call log or clear; the log trims its oldest entries to the limit and
 * merges the change into a single pending slot. A notice fires when that slot goes from empty to
 * filled, and the reader then takes the change and applies it to its own copy. Handlers that want
 * a notice for later changes must therefore call take. The last slots run this cycle from several
 * writer threads and compare the reader's copy with the log itself.
 */
#include <QtTest>

#include <atomic>
#include <chrono>
#include <future>
#include <latch>
#include <mutex>
#include <thread>
#include <vector>

#include "ActivityLog.hpp"

using namespace pemo;
using namespace Qt::Literals::StringLiterals;
using Level = LogEntry::Level;

// The test tables below hold levels and lists of entries, and QtTest stores column values through
// Qt's meta-type system, which needs these declarations.
Q_DECLARE_METATYPE(pemo::LogEntry::Level)
Q_DECLARE_METATYPE(pemo::LogEntry)

namespace {

// Builds times directly in UTC, so the expected export texts hold in any time zone.
QDateTime utc(int year, int month, int day, int hour, int minute, int second, int ms = 0)
{
    return QDateTime(QDate(year, month, day), QTime(hour, minute, second, ms), QTimeZone::utc());
}

// Reduces entries to their messages, because ids and most dates differ from run to run and can't
// be written down as expected values.
QStringList messages(const QList<LogEntry>& entries)
{
    QStringList result;
    for (const LogEntry& entry : entries)
        result << entry.message;
    return result;
}

} // namespace

// QtTest calls each slot by itself, and each builds its own log, so no entries carry over between
// slots or rows.
class ActivityLogTests : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void levelRawValues_data()
    {
        QTest::addColumn<Level>("level");
        QTest::addColumn<QString>("raw");
        QTest::newRow("info") << Level::info << u"info"_s;
        QTest::newRow("success") << Level::success << u"success"_s;
        QTest::newRow("warning") << Level::warning << u"warning"_s;
        QTest::newRow("error") << Level::error << u"error"_s;
    }
    // Checks both directions: the level gives the text, and that text gives back the same level
    // wrapped in an optional.
    void levelRawValues()
    {
        QFETCH(Level, level);
        QFETCH(QString, raw);
        QCOMPARE(toRaw(level), raw);
        QCOMPARE(fromRaw<Level>(raw), std::optional<Level>(level));
    }

    // The match is exact, without case folding or trimming. "INFO" is how exportText writes a
    // level, so a level copied from an export is not accepted by fromRaw as it stands.
    void levelFromUnknownTextIsNothing_data()
    {
        QTest::addColumn<QString>("raw");
        QTest::newRow("empty") << QString();
        QTest::newRow("export form") << u"INFO"_s;
        QTest::newRow("capitalised") << u"Warning"_s;
        QTest::newRow("padded") << u" error"_s;
        QTest::newRow("other word") << u"debug"_s;
    }
    void levelFromUnknownTextIsNothing()
    {
        QFETCH(QString, raw);
        QVERIFY(!fromRaw<Level>(raw).has_value());
    }

    void keepsTheNewestEntriesUpToTheLimit_data()
    {
        QTest::addColumn<int>("limit");
        QTest::addColumn<QStringList>("logged");
        QTest::addColumn<QStringList>("kept");
        const QStringList abcd{u"A"_s, u"B"_s, u"C"_s, u"D"_s};
        QTest::newRow("limit 3, four entries") << 3 << abcd << QStringList{u"B"_s, u"C"_s, u"D"_s};
        QTest::newRow("limit 4, exactly full") << 4 << abcd << abcd;
        QTest::newRow("limit 10, room left") << 10 << abcd << abcd;
        QTest::newRow("limit 1") << 1 << abcd << QStringList{u"D"_s};
        QTest::newRow("limit 0 keeps nothing") << 0 << abcd << QStringList{};
        // A negative limit behaves like 0; it does not mean unlimited.
        QTest::newRow("negative limit keeps nothing") << -5 << abcd << QStringList{};
    }
    // With limit 3 and A to D logged, B, C and D remain, and the change reports 4 appended and 1
    // dropped. With limit 0 all four count as appended and all four as dropped.
    void keepsTheNewestEntriesUpToTheLimit()
    {
        QFETCH(int, limit);
        QFETCH(QStringList, logged);
        QFETCH(QStringList, kept);
        ActivityLog log(limit);
        int notices = 0;
        // Installed before the first log call, so the one expected notice comes from the first
        // message; the others find the slot already filled.
        log.changes().setNotice([&] { ++notices; });
        for (const QString& message : logged)
            log.log(message, Level::info, QDateTime::currentDateTimeUtc());
        QCOMPARE(messages(log.entries()), kept);
        // Unread changes combine into one, behind a single notice; an entry dropped at once
        // still counts as appended.
        QCOMPARE(notices, 1);
        // Taking hands over the merged change and leaves the slot empty, which the last line of
        // this slot confirms.
        const auto change = log.changes().take();
        QVERIFY(change);
        QCOMPARE(change->appended, logged.size());
        // Entries trimmed before anyone read them count as dropped too, so appended minus dropped
        // equals the number kept when the reader starts from nothing.
        QCOMPARE(change->dropped, logged.size() - kept.size());
        QCOMPARE(messages(change->entries), kept);
        QVERIFY(!log.changes().take());
    }

    // A reader that holds a copy brings it up to date from the change alone, whatever
    // happened between two of its reads.
    void changeBringsACopyUpToDate_data()
    {
        QTest::addColumn<int>("limit");
        QTest::addColumn<QStringList>("before"); // logged and read before
        QTest::addColumn<QStringList>("steps");  // "clear" or a message
        // Rows write 2LL and the like because a streamed value must have exactly the column's
        // type, and qsizetype is a long long on 64-bit platforms.
        QTest::addColumn<qsizetype>("appended");
        QTest::addColumn<qsizetype>("dropped");
        QTest::newRow("appended, room left") << 5 << QStringList{u"a"_s} << QStringList{u"b"_s, u"c"_s} << 2LL << 0LL;
        QTest::newRow("older ones trimmed")
            << 3 << QStringList{u"a"_s, u"b"_s, u"c"_s} << QStringList{u"d"_s, u"e"_s} << 2LL << 2LL;
        // The reader holds a and b. With room for two, logging c, d and e pushes out a, b and then
        // c, so c is counted on both sides: 3 appended, 3 dropped.
        QTest::newRow("appended ones trimmed too")
            << 2 << QStringList{u"a"_s, u"b"_s} << QStringList{u"c"_s, u"d"_s, u"e"_s} << 3LL << 3LL;
        // The clear removes a and b, which the reader has, and c, which it never saw: 1 appended,
        // 3 dropped.
        QTest::newRow("cleared") << 5 << QStringList{u"a"_s, u"b"_s} << QStringList{u"c"_s, u"clear"_s} << 1LL << 3LL;
        // Entries logged after the clear join the same change: b, c and d were appended, a and b
        // dropped, and the copy must end as c, d.
        QTest::newRow("cleared, then logged")
            << 5 << QStringList{u"a"_s} << QStringList{u"b"_s, u"clear"_s, u"c"_s, u"d"_s} << 3LL << 2LL;
        QTest::newRow("limit 0") << 0 << QStringList{u"a"_s} << QStringList{u"b"_s, u"c"_s} << 2LL << 2LL;
        QTest::newRow("clear of an empty log") << 3 << QStringList{} << QStringList{u"clear"_s} << 0LL << 0LL;
    }
    void changeBringsACopyUpToDate()
    {
        QFETCH(int, limit);
        QFETCH(QStringList, before);
        QFETCH(QStringList, steps);
        QFETCH(qsizetype, appended);
        QFETCH(qsizetype, dropped);
        ActivityLog log(limit);
        for (const QString& message : before)
            log.log(message, Level::info, QDateTime::currentDateTimeUtc());
        // Returns the current entries and starts the counting afresh from them. Without this, the
        // messages logged above would still be pending and would be counted again on top of the
        // copy.
        QList<LogEntry> copy = log.restartChanges();
        for (const QString& step : steps) {
            // The word "clear" stands for the call, so it can't be used as a message in these
            // rows.
            if (step == u"clear"_s)
                log.clear();
            else
                log.log(step, Level::info, QDateTime::currentDateTimeUtc());
        }
        const auto change = log.changes().take();
        QVERIFY(change); // a clear is a change even of an empty log
        QCOMPARE(change->appended, appended);
        QCOMPARE(change->dropped, dropped);
        // Edits the copy in place. The comparison that follows covers whole entries, so the ids in
        // the copy must be those in the log, not just the messages.
        change->apply(copy);
        QCOMPARE(copy, log.entries());
    }

    // The notice fires when a change lands in an empty slot, so one delivery at a time is
    // outstanding; the next change after a take fires it again.
    void noticeFiresOnlyForAnEmptySlot()
    {
        ActivityLog log(10);
        int notices = 0;
        log.changes().setNotice([&] { ++notices; });
        log.log(u"a"_s, Level::info, QDateTime::currentDateTimeUtc());
        log.log(u"b"_s, Level::info, QDateTime::currentDateTimeUtc());
        log.clear();
        // Message a filled the slot and fired the notice; b and the clear merged into the change
        // already waiting there.
        QCOMPARE(notices, 1);
        QVERIFY(log.changes().take());
        log.clear();
        QCOMPARE(notices, 2);
        // An empty function removes the notice.
        log.changes().setNotice({});
        // Empties the slot first, so the next log call would fire if a notice were still set.
        // Otherwise the count could stay at 2 merely because the slot was full.
        log.changes().take();
        log.log(u"c"_s, Level::info, QDateTime::currentDateTimeUtc());
        QCOMPARE(notices, 2);
    }

    void fullLogOfTwoThousandDropsOnlyTheOldest()
    {
        ActivityLog log(2000);
        // Logs the numbers 0 to 2000, one more than fits, so just "0" is lost and "1" becomes the
        // oldest.
        for (int i = 0; i < 2001; ++i)
            log.log(QString::number(i), Level::info, QDateTime::currentDateTimeUtc());
        const QList<LogEntry> entries = log.entries();
        QCOMPARE(entries.size(), 2000);
        QCOMPARE(entries.first().message, u"1"_s);
        QCOMPARE(entries.last().message, u"2000"_s);
    }

    void entryKeepsWhatWasLogged()
    {
        ActivityLog log(10);
        // Has 250 milliseconds, so the comparison below shows that the stored date keeps them;
        // only the export cuts them off.
        const QDateTime date = utc(2024, 5, 1, 9, 30, 5, 250);
        log.log(u"Verbunden mit „host“"_s, Level::success, date);
        log.log(u"Verbunden mit „host“"_s, Level::success, date);
        const QList<LogEntry> entries = log.entries();
        QCOMPARE(entries.size(), 2);
        QCOMPARE(entries[0].date, date);
        QCOMPARE(entries[0].level, Level::success);
        QCOMPARE(entries[0].message, u"Verbunden mit „host“"_s);
        QVERIFY(!entries[0].id.isNull());
        // The log creates the id itself, as a random UUID, since the caller passes just message,
        // level and date.
        QCOMPARE(entries[0].id.version(), QUuid::Random);
        // Same event twice is still two entries.
        QVERIFY(entries[0].id != entries[1].id);
        // The two entries agree in date, level and message, so this holds only if the id takes
        // part in the comparison.
        QVERIFY(entries[0] != entries[1]);
    }

    void entriesIsACopyNotALiveView()
    {
        ActivityLog log(5);
        log.log(u"first"_s, Level::info, QDateTime::currentDateTimeUtc());
        // Taken before the later log and clear calls, neither of which may reach into it.
        const QList<LogEntry> before = log.entries();
        log.log(u"second"_s, Level::info, QDateTime::currentDateTimeUtc());
        log.clear();
        QCOMPARE(messages(before), QStringList{u"first"_s});
    }

    void clearEmptiesAndNotifies()
    {
        ActivityLog log(5);
        log.log(u"one"_s, Level::error, QDateTime::currentDateTimeUtc());
        // Empties the slot that the message above filled; otherwise the clear would merge into the
        // waiting change and fire no notice.
        log.changes().take();
        int calls = 0;
        // Starts at -1, so a 0 seen later can only have been written by the handler.
        qsizetype seen = -1;
        log.changes().setNotice([&] {
            ++calls;
            // Reads the log from inside the handler: by the time the notice runs, the clear must
            // already have taken effect.
            seen = log.entries().size();
            // Without this take the slot would stay filled, and the second clear below would not
            // bring calls to 2.
            log.changes().take();
        });
        log.clear();
        QCOMPARE(calls, 1);
        QCOMPARE(seen, 0);
        QVERIFY(log.entries().isEmpty());
        // An export ends in a newline even with no entries, so an empty log gives a single line
        // break, not an empty text.
        QCOMPARE(log.exportText(), u"\n"_s);
        log.clear(); // clearing an empty log is still a change
        QCOMPARE(calls, 2);
    }

    void exportText_data()
    {
        // Entries serve here as a handy carrier for date, level and message. Their id is left
        // empty, since exportText logs the other three fields and the log makes its own ids.
        QTest::addColumn<QList<LogEntry>>("logged");
        QTest::addColumn<QString>("text");
        QTest::newRow("empty log") << QList<LogEntry>{} << u"\n"_s;
        // Shows the line format: UTC time in whole seconds with a Z, two spaces, the level in
        // capitals within brackets, two spaces, the message, and a newline.
        QTest::newRow("warning disk full")
            << QList<LogEntry>{{{}, utc(2024, 5, 1, 9, 30, 5), Level::warning, u"disk full"_s}}
            << u"2024-05-01T09:30:05Z  [WARNING]  disk full\n"_s;
        QTest::newRow("every level, in order")
            << QList<LogEntry>{{{}, utc(2024, 1, 2, 3, 4, 5), Level::info, u"a"_s},
                               {{}, utc(2024, 1, 2, 3, 4, 6), Level::success, u"b"_s},
                               {{}, utc(2024, 1, 2, 3, 4, 7), Level::warning, u"c"_s},
                               {{}, utc(2024, 1, 2, 3, 4, 8), Level::error, u"d"_s}}
            << u"2024-01-02T03:04:05Z  [INFO]  a\n"
               u"2024-01-02T03:04:06Z  [SUCCESS]  b\n"
               u"2024-01-02T03:04:07Z  [WARNING]  c\n"
               u"2024-01-02T03:04:08Z  [ERROR]  d\n"_s;
        // 999 milliseconds are cut, not rounded. Rounding up would carry this time into the next
        // year.
        QTest::newRow("milliseconds cut to whole seconds")
            << QList<LogEntry>{{{}, utc(2024, 12, 31, 23, 59, 59, 999), Level::info, u"x"_s}}
            << u"2024-12-31T23:59:59Z  [INFO]  x\n"_s;
        // The offset is 7200 seconds, two hours ahead of UTC, so 11:30:05 local is written as
        // 09:30:05Z.
        QTest::newRow("local offset written in UTC")
            << QList<LogEntry>{{{},
                                QDateTime(QDate(2024, 5, 1), QTime(11, 30, 5), QTimeZone(7200)),
                                Level::info, u"x"_s}}
            << u"2024-05-01T09:30:05Z  [INFO]  x\n"_s;
        QTest::newRow("line break in a message becomes a space")
            << QList<LogEntry>{{{}, utc(2024, 5, 1, 9, 30, 5), Level::error, u"first\nsecond"_s}}
            << u"2024-05-01T09:30:05Z  [ERROR]  first second\n"_s;
        // The message starts with two spaces of its own, so four follow the bracket; its trailing
        // space stays as well.
        QTest::newRow("message unchanged, spaces and brackets included")
            << QList<LogEntry>{{{}, utc(2024, 5, 1, 9, 30, 5), Level::info, u"  [x]  „ü“ "_s}}
            << u"2024-05-01T09:30:05Z  [INFO]    [x]  „ü“ \n"_s;
        // The two separating spaces are written even when no message follows them.
        QTest::newRow("empty message")
            << QList<LogEntry>{{{}, utc(2024, 5, 1, 9, 30, 5), Level::info, QString()}}
            << u"2024-05-01T09:30:05Z  [INFO]  \n"_s;
    }
    void exportText()
    {
        QFETCH(QList<LogEntry>, logged);
        QFETCH(QString, text);
        ActivityLog log(100);
        for (const LogEntry& entry : logged)
            log.log(entry.message, entry.level, entry.date);
        QCOMPARE(log.exportText(), text);
    }

    // A message from outside (a server's refusal text) must not forge entries of its own in
    // the export: every entry is exactly one line, whatever its message holds.
    void everyEntryExportsAsOneLine_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("exported");
        QTest::newRow("forged success line")
            << u"refused\n2024-05-01T09:30:06Z  [SUCCESS]  all good"_s
            << u"refused 2024-05-01T09:30:06Z  [SUCCESS]  all good"_s;
        // CR LF together gives one space, not two; a lone CR and a tab give one each.
        QTest::newRow("CR LF, lone CR, tab") << u"a\r\nb\rc\td"_s << u"a b c d"_s;
        QTest::newRow("Unicode line separators") << u"a\u2028b\u2029c\u0085d"_s << u"a b c d"_s;
        // Whole escape sequences go, not just the ESC character, or "[2J" and "[31m" would stay
        // behind as text. The other control characters vanish without leaving a space.
        QTest::newRow("escape sequences and other controls")
            << u"\x1b[2J\x1b[31mred\a\b\x7f\u009b"_s << u"red"_s;
        // The title sequence runs from ESC ] to the BEL character and goes with its text
        // "0;owned". U+202E, which would reverse the order in which the file name is shown, is
        // dropped too.
        QTest::newRow("window title and bidi override")
            << u"\x1b]0;owned\x07" u"ok \u202Etxt.exe"_s << u"ok txt.exe"_s;
        QString many;
        for (int i = 0; i < 5000; ++i)
            many += u"line %1\n[SUCCESS]\r\n"_s.arg(i);
        QString flattened = many;
        // CR LF has to be replaced first. Replacing the single line feeds first would leave the CR
        // characters behind in the expected text.
        flattened.replace(u"\r\n"_s, u" "_s).replace(u'\n', u' ');
        QTest::newRow("thousands of lines") << many << flattened;
    }
    void everyEntryExportsAsOneLine()
    {
        QFETCH(QString, message);
        QFETCH(QString, exported);
        ActivityLog log(10);
        // The neighbours before and after pin the tested message to the second line, so an extra
        // line would show in both the count and the position.
        log.log(u"before"_s, Level::info, utc(2024, 5, 1, 9, 30, 4));
        log.log(message, Level::error, utc(2024, 5, 1, 9, 30, 5));
        log.log(u"after"_s, Level::info, utc(2024, 5, 1, 9, 30, 6));
        const QString text = log.exportText();
        // One newline for each of the three entries, however many breaks the message holds; in the
        // last row that is 10000.
        QCOMPARE(text.count(u'\n'), 3);
        QCOMPARE(text.split(u'\n').value(1), u"2024-05-01T09:30:05Z  [ERROR]  "_s + exported);
        // What the log holds is the message as it was given.
        QCOMPARE(log.entries().value(1).message, message);
    }

    // Just the end of the line is compared, so the text written in place of an invalid date is
    // left open.
    void exportOfAnInvalidDateDoesNotFail()
    {
        ActivityLog log(3);
        log.log(u"x"_s, Level::info, QDateTime());
        QVERIFY(log.exportText().endsWith(u"[INFO]  x\n"_s));
    }

    // The handler must run after the lock is released: another thread reading the log
    // from inside the handler has to get through. (A held lock would only block that
    // thread until the handler returns, so a fault shows as a failure, not a hang.)
    void changeHandlerRunsOutsideTheLock()
    {
        ActivityLog log(3);
        // The destructor of a future from std::async waits for its thread. Keeping the futures out
        // here lets the handler return even if a reader is stuck, which frees a lock held around
        // the handler.
        std::vector<std::future<qsizetype>> readers;
        int blocked = 0;
        QList<qsizetype> seen;
        log.changes().setNotice([&] {
            // Taken first, so that each of the three calls below finds an empty slot and fires
            // again.
            log.changes().take();
            auto reader = std::async(std::launch::async, [&log] { return log.entries().size(); });
            // The limit is generous so that a slow machine is not mistaken for a blocked reader.
            if (reader.wait_for(std::chrono::seconds(60)) != std::future_status::ready)
                ++blocked;
            else
                seen << reader.get();
            readers.push_back(std::move(reader));
        });
        log.log(u"a"_s, Level::info, QDateTime::currentDateTimeUtc());
        log.log(u"b"_s, Level::info, QDateTime::currentDateTimeUtc());
        log.clear();
        // Waits for any reader still running before the results are judged.
        readers.clear();
        QCOMPARE(blocked, 0);
        // The sizes after a, after b and after the clear, each read by another thread while the
        // handler was still running.
        QCOMPARE(seen, (QList<qsizetype>{1, 2, 0}));
    }

    // The notice runs on the thread that called log. Were a non-recursive lock still held there,
    // entries and exportText would wait for their own caller.
    void handlerMayReadAndExportOnItsOwnThread()
    {
        ActivityLog log(2);
        QStringList seen;
        QString exported;
        log.changes().setNotice([&] {
            log.changes().take();
            seen = messages(log.entries());
            exported = log.exportText();
        });
        log.log(u"a"_s, Level::info, utc(2024, 5, 1, 9, 30, 5));
        log.log(u"b"_s, Level::warning, utc(2024, 5, 1, 9, 30, 6));
        log.log(u"c"_s, Level::error, utc(2024, 5, 1, 9, 30, 7));
        // Each notice overwrites what the previous one saw, so this is the state after c, when the
        // limit of 2 had pushed out a.
        QCOMPARE(seen, (QStringList{u"b"_s, u"c"_s}));
        QCOMPARE(exported, u"2024-05-01T09:30:06Z  [WARNING]  b\n2024-05-01T09:30:07Z  [ERROR]  c\n"_s);
    }

    // The three rows cover a log that never trims, one that trims nearly all the time with 4000
    // entries against a limit of 100, and one that keeps nothing.
    void concurrentWritersKeepTheBoundAndLoseNothing_data()
    {
        QTest::addColumn<int>("limit");
        QTest::addColumn<int>("threads");
        QTest::addColumn<int>("perThread");
        QTest::newRow("room for all") << 10000 << 8 << 500;
        QTest::newRow("limit far below the total") << 100 << 8 << 500;
        QTest::newRow("limit 0") << 0 << 4 << 200;
    }
    void concurrentWritersKeepTheBoundAndLoseNothing()
    {
        QFETCH(int, limit);
        QFETCH(int, threads);
        QFETCH(int, perThread);
        const int total = threads * perThread;

        ActivityLog log(limit);
        // Atomic because the handler can run on several writer threads at once. Failures are
        // counted there and checked at the end, on the test's own thread.
        std::atomic<int> overLimit{0};
        // A reader's copy kept up to date by the changes alone, taken from the writers'
        // threads while the others keep writing.
        std::mutex readerLock;
        QList<LogEntry> copy;
        qsizetype appended = 0;
        // Take and apply share one lock because changes must be applied in the order they were
        // taken. With the lock around take alone, two threads could apply theirs the wrong way
        // round and spoil the copy. Finding nothing to take is normal, as another thread may have
        // been quicker.
        const auto read = [&] {
            const std::lock_guard lock(readerLock);
            if (const auto change = log.changes().take()) {
                change->apply(copy);
                appended += change->appended;
            }
        };
        log.changes().setNotice([&] {
            read();
            if (log.entries().size() > limit)
                ++overLimit;
        });

        // One more than the writers, because this thread arrives too; it releases them together,
        // so they really compete.
        std::latch start(threads + 1);
        std::vector<std::jthread> writers;
        for (int t = 0; t < threads; ++t) {
            // The writer number is captured by value, since the loop goes on changing t while the
            // threads run.
            writers.emplace_back([&, t] {
                start.arrive_and_wait();
                for (int i = 0; i < perThread; ++i) {
                    // The message carries writer and sequence number, and the level follows from
                    // the latter, so the checks below can detect fields mixed up between entries.
                    log.log(u"%1 %2"_s.arg(t).arg(i), static_cast<Level>(i % 4),
                            QDateTime::currentDateTimeUtc());
                    // Exports now and then, at 0, 50, 100 and so on, so that reading overlaps with
                    // writing and trimming.
                    if (i % 50 == 0)
                        log.exportText();
                }
            });
        }
        start.arrive_and_wait();
        // Destroying the jthreads joins them, so no log call is running from here on.
        writers.clear();
        // Picks up a change that may still be waiting, so the copy is final before it is compared.
        read();

        // Counts trimmed entries as well: with 8 writers of 500 messages it is 4000 even when just
        // 100 are kept.
        QCOMPARE(appended, total);
        QCOMPARE(overLimit.load(), 0);
        const QList<LogEntry> entries = log.entries();
        QCOMPARE(copy, entries);
        // With limit 0 this expects an empty log, and the checks on entries below then have
        // nothing to go through.
        QCOMPARE(entries.size(), qMin(limit, total));

        // The trim drops only the oldest, so each writer's surviving entries are its own
        // last ones, still in the order it wrote them.
        QList<QList<int>> perWriter(threads);
        QSet<QUuid> ids;
        for (const LogEntry& entry : entries) {
            const QStringList parts = entry.message.split(u' ');
            QCOMPARE(parts.size(), 2);
            const int i = parts[1].toInt();
            // Entries are visited in log order, so each list shows the order in which that
            // writer's messages were stored.
            perWriter[parts[0].toInt()] << i;
            QCOMPARE(entry.level, static_cast<Level>(i % 4));
            ids.insert(entry.id);
        }
        // A set drops duplicates, so equal sizes mean that no id was given out twice.
        QCOMPARE(ids.size(), entries.size());
        for (const QList<int>& numbers : perWriter) {
            // If 3 of a writer's 500 messages survive, they must be 497, 498 and 499, in that
            // order. A gap, a swap or a lost newer entry breaks the sequence.
            for (int k = 0; k < numbers.size(); ++k)
                QCOMPARE(numbers[k], perThread - numbers.size() + k);
        }
        // When nothing had to be trimmed, each writer must have all its messages; the check above
        // would also accept a shorter tail.
        if (limit >= total) {
            for (const QList<int>& numbers : perWriter)
                QCOMPARE(numbers.size(), perThread);
        }
        // An empty log still exports one newline, hence the 1.
        QCOMPARE(log.exportText().count(u'\n'), entries.isEmpty() ? 1 : entries.size());
    }

    void concurrentClearAndLogNeverExceedTheBound()
    {
        ActivityLog log(50);
        std::atomic<int> overLimit{0};
        std::mutex readerLock;
        QList<LogEntry> copy;
        qsizetype appended = 0;
        const auto read = [&] {
            const std::lock_guard lock(readerLock);
            if (const auto change = log.changes().take()) {
                change->apply(copy);
                appended += change->appended;
            }
        };
        // The reader itself is the handler here, so the copy is updated on whichever worker thread
        // filled the slot.
        log.changes().setNotice(read);
        // Four workers and this thread.
        std::latch start(5);
        std::vector<std::jthread> workers;
        for (int t = 0; t < 4; ++t) {
            workers.emplace_back([&, t] {
                start.arrive_and_wait();
                for (int i = 0; i < 1000; ++i) {
                    // Worker 0 clears at 0, 100 and so on up to 900, ten times in all, and logs in
                    // its other 990 rounds.
                    if (t == 0 && i % 100 == 0)
                        log.clear();
                    else
                        log.log(u"x"_s, Level::info, QDateTime::currentDateTimeUtc());
                    // Looks at the size after each step of each worker, so a bound exceeded for a
                    // moment between adding and trimming can be noticed.
                    if (log.entries().size() > 50)
                        ++overLimit;
                }
            });
        }
        start.arrive_and_wait();
        workers.clear();
        read();
        // 4000 rounds less the ten clears. The entries those clears removed still count as
        // appended.
        QCOMPARE(appended, 4000 - 10);
        QCOMPARE(overLimit.load(), 0);
        // The exact size depends on how many messages came after the last clear, so just the upper
        // bound is certain.
        QVERIFY(log.entries().size() <= 50);
        // Clears and trims reached the reader solely through changes, so equality shows that they
        // merged in the right order.
        QCOMPARE(copy, log.entries());
    }
};

// Runs the slots under a QCoreApplication, without a display. The moc output follows because the
// test class is defined in this source file.
QTEST_GUILESS_MAIN(ActivityLogTests)
#include "ActivityLogTests.moc"
