/*
 * Pins down the values behind a file transfer and the application settings: stored dates, the raw
 * and displayed names of the enumerations, paths and progress derived from a record, equality and
 * hashing, and the JSON form of both types. Most tests start from freshRecord() or default
 * settings, change one thing and compare. The two decoders fail differently: a bad record throws
 * Json::exception, while bad settings text gives an empty optional. Language and time zone are
 * process-wide state, so the tests that change them do so within a scope.
 */
#include <QtTest>

#include <QSet>
#include <QTimeZone>

#include <functional>

#include "L10n.hpp"
#include "Support/LanguageScope.hpp"
#include "TransferModels.hpp"

using namespace pemo;
using namespace Qt::Literals::StringLiterals;
using testing::LanguageScope;

// These declarations let the types travel through the test tables as meta types, from addColumn()
// and newRow() to QFETCH. The std::function one carries the edits used by the equality test.
Q_DECLARE_METATYPE(pemo::TransferState)
Q_DECLARE_METATYPE(pemo::TransferPriority)
Q_DECLARE_METATYPE(pemo::TransferDirection)
Q_DECLARE_METATYPE(pemo::TransferRecord)
Q_DECLARE_METATYPE(pemo::AppSettings)
Q_DECLARE_METATYPE(std::function<void(pemo::TransferRecord&)>)

namespace {

// Builds the date with an explicit UTC zone, so that expected values don't shift with the zone of
// the machine running the tests.
QDateTime utc(int year, int month, int day, int hour, int minute, int second, int msec = 0)
{
    return QDateTime(QDate(year, month, day), QTime(hour, minute, second, msec), QTimeZone::utc());
}

// A record as every creator makes one.
TransferRecord freshRecord(TransferDirection direction = TransferDirection::upload)
{
    // The values are positional and must follow the member order of TransferRecord. neverReplace
    // is not listed and so keeps its default. Id and creation time are fixed because the JSON test
    // compares the whole text literally.
    return TransferRecord{QUuid::fromString(u"1A2B3C4D-0000-4000-8000-00000000ABCD"_s),
                          QUuid::fromString(u"9F8E7D6C-1111-4222-8333-444455556666"_s),
                          direction,
                          u"/home/user/report.pdf"_s,
                          u"/data/report.pdf"_s,
                          1000,
                          0,
                          TransferState::pending,
                          TransferPriority::normal,
                          std::nullopt,
                          utc(2024, 3, 5, 14, 7, 9, 250),
                          std::nullopt,
                          std::nullopt,
                          std::nullopt};
}

// A record after it ended with a failure: every optional present.
TransferRecord endedRecord()
{
    // Starts from the fresh record, so the id, paths and creation time are shared. The time stamps
    // have milliseconds such as 001 and 999, which show up lost padding or rounding when they are
    // written and read back.
    TransferRecord record = freshRecord();
    record.transferredBytes = 400;
    record.state = TransferState::failed;
    record.priority = TransferPriority::low;
    record.errorMessage = u"„report.pdf“ wurde nicht gefunden."_s;
    record.finishedAt = utc(2024, 3, 5, 14, 8, 0, 1);
    record.sourceSize = 1000;
    record.sourceModified = utc(2023, 12, 31, 23, 59, 59, 999);
    return record;
}

// Counts copies, not UTF-16 units, so a piece made of several units, such as an emoji with a
// modifier, counts as one.
QString repeated(const QString& piece, int count)
{
    QString text;
    for (int i = 0; i < count; ++i)
        text += piece;
    return text;
}

} // namespace

// Each private slot is a test of its own, or the table for one. Several slots have the name of the
// function they test, which is why calls inside them are written with pemo:: in front; the member
// would otherwise hide the free function.
class TransferModelsTests : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // --- stored dates -----------------------------------------------------------------------

    // The stored texts are UTC fields, whatever the local zone: an hour that the local clock
    // skips for summer time is read as it stands.
    void storedDatesAreReadAsUTC_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QDateTime>("date");
        QTest::newRow("stored form") << u"2024-05-01 09:30:05.250"_s << utc(2024, 5, 1, 9, 30, 5, 250);
        // Berlin's clocks go from 02:00 straight to 03:00 on this day. Read as local time, 02:30
        // would not exist and would be moved or refused.
        QTest::newRow("skipped in Berlin") << u"2024-03-31 02:30:00.000"_s << utc(2024, 3, 31, 2, 30, 0);
        // Here the hour from 02:00 to 03:00 happens twice in Berlin, so a local reading would have
        // two candidates an hour apart. As UTC there is just one.
        QTest::newRow("twice in Berlin") << u"2024-10-27 02:30:00.000"_s << utc(2024, 10, 27, 2, 30, 0);
        QTest::newRow("seconds") << u"2024-05-01 09:30:05"_s << utc(2024, 5, 1, 9, 30, 5);
        QTest::newRow("minutes, T") << u"2024-05-01T09:30"_s << utc(2024, 5, 1, 9, 30, 0);
        QTest::newRow("day only, padded") << u" 2024-05-01 "_s << utc(2024, 5, 1, 0, 0, 0);
        // An explicit offset is honoured, not ignored: 11:30:05 at +02:00 is 09:30:05 UTC.
        QTest::newRow("ISO with offset") << u"2024-05-01T11:30:05+02:00"_s << utc(2024, 5, 1, 9, 30, 5);
        QTest::newRow("not a date") << u"2024-13-01 00:00"_s << QDateTime();
        QTest::newRow("stored form, no such day") << u"2024-02-30 00:00:00.000"_s << QDateTime();
        // The text has the length of the stored form, but a sign stands where the hour's first
        // digit belongs. A number parser that accepts +1 would let it through as one o'clock.
        QTest::newRow("stored form, a sign") << u"2024-02-01 +1:00:00.000"_s << QDateTime();
        QTest::newRow("trailing text") << u"2024-05-01 09:30:05x"_s << QDateTime();
    }
    void storedDatesAreReadAsUTC()
    {
        QFETCH(QString, text);
        QFETCH(QDateTime, date);
        // An unset variable comes back as a null array. The guard below uses that to remove TZ
        // again instead of leaving it set to an empty value.
        const QByteArray zone = qgetenv("TZ");
        qputenv("TZ", "Europe/Berlin");
        // QCOMPARE returns from the function when it fails, so the zone is put back by a guard.
        // Otherwise one failing row would leave Berlin time to the tests that follow.
        const auto restore = qScopeGuard([&] { zone.isNull() ? qunsetenv("TZ") : qputenv("TZ", zone); });
        const std::optional<QDateTime> parsed = parseStoredDate(text);
        // A refused text and an invalid date count as the same here, which lets the table state a
        // refusal as QDateTime().
        QCOMPARE(parsed.value_or(QDateTime()), date);
        // Two QDateTime values are equal when they name the same instant, whatever their zone. The
        // offset is therefore checked apart, to prove that the result is expressed in UTC.
        if (parsed)
            QCOMPARE(parsed->offsetFromUtc(), 0);
    }

    void storedDateText_data()
    {
        QTest::addColumn<QDateTime>("date");
        QTest::addColumn<QString>("text");
        QTest::newRow("UTC") << utc(2024, 5, 1, 9, 3, 5, 7) << u"2024-05-01 09:03:05.007"_s;
        // 01:00 at two hours east of UTC is 23:00 on the day before, so the conversion carries
        // over into the previous year.
        QTest::newRow("offset") << QDateTime(QDate(2024, 1, 1), QTime(1, 0), QTimeZone(7200))
                                << u"2023-12-31 23:00:00.000"_s;
        // The year is padded to four digits. This keeps the text at a fixed width, and texts of
        // fixed width sort in the order of their dates.
        QTest::newRow("early year") << utc(999, 12, 31, 23, 59, 59, 999) << u"0999-12-31 23:59:59.999"_s;
        QTest::newRow("invalid") << QDateTime() << QString();
    }
    void storedDateText()
    {
        QFETCH(QDateTime, date);
        QFETCH(QString, text);
        QCOMPARE(formatStoredDate(date), text);
        // Reading the text back must give the same instant to the millisecond. The invalid date is
        // left out, as its text is empty and holds nothing to read.
        if (date.isValid())
            QCOMPARE(parseStoredDate(text), std::optional(date.toUTC()));
    }

    // --- enumerations ---------------------------------------------------------------------

    void states_data()
    {
        QTest::addColumn<TransferState>("state");
        QTest::addColumn<QString>("raw");
        QTest::addColumn<bool>("active");
        QTest::addColumn<bool>("finished");
        QTest::addColumn<QString>("german");
        QTest::addColumn<QString>("english");
        QTest::newRow("pending") << TransferState::pending << u"pending"_s << true << false << u"Wartet"_s << u"Waiting"_s;
        QTest::newRow("running") << TransferState::running << u"running"_s << true << false << u"Läuft"_s << u"Running"_s;
        QTest::newRow("paused") << TransferState::paused << u"paused"_s << false << false << u"Pausiert"_s << u"Paused"_s;
        QTest::newRow("completed") << TransferState::completed << u"completed"_s << false << true << u"Fertig"_s
                                   << u"Done"_s;
        QTest::newRow("failed") << TransferState::failed << u"failed"_s << false << false << u"Fehlgeschlagen"_s
                                << u"Failed"_s;
        QTest::newRow("cancelled") << TransferState::cancelled << u"cancelled"_s << false << true << u"Abgebrochen"_s
                                   << u"Cancelled"_s;
    }
    void states()
    {
        QFETCH(TransferState, state);
        QFETCH(QString, raw);
        QFETCH(bool, active);
        QFETCH(bool, finished);
        QFETCH(QString, german);
        QFETCH(QString, english);
        QCOMPARE(toRaw(state), raw);
        // fromRaw() gives an optional, and an empty optional never equals a value. The comparison
        // thus also fails if the raw text is not recognised at all.
        QCOMPARE(fromRaw<TransferState>(raw), state);
        QCOMPARE(isActive(state), active);
        QCOMPARE(isFinished(state), finished);
        for (const bool inGerman : {true, false}) {
            // The scope object lives for one pass of the loop, so the German setting is gone
            // before the English one is made.
            LanguageScope scope(inGerman ? u"de-DE"_s : u"en-US"_s);
            const QString expected = inGerman ? german : english;
            QCOMPARE(displayName(state), expected);
            // QString compares code units, so an ä made of a letter and a combining mark would
            // look right but differ. With the check above, this holds the displayed names to the
            // composed form.
            QCOMPARE(expected.normalized(QString::NormalizationForm_C), expected);
        }
    }

    void priorities_data()
    {
        QTest::addColumn<qint64>("raw");
        QTest::addColumn<bool>("known");
        QTest::addColumn<TransferPriority>("priority");
        QTest::addColumn<QString>("german");
        QTest::addColumn<QString>("english");
        QTest::newRow("-1") << qint64(-1) << true << TransferPriority::low << u"Niedrig"_s << u"Low"_s;
        QTest::newRow("0") << qint64(0) << true << TransferPriority::normal << u"Normal"_s << u"Normal"_s;
        QTest::newRow("1") << qint64(1) << true << TransferPriority::high << u"Hoch"_s << u"High"_s;
        // For unknown numbers the priority and name columns are mere fillers; priorities() returns
        // before it uses them.
        QTest::newRow("2") << qint64(2) << false << TransferPriority::normal << QString() << QString();
        QTest::newRow("-2") << qint64(-2) << false << TransferPriority::normal << QString() << QString();
        // Would be -1 if the stored integer were narrowed to 32 bits.
        QTest::newRow("2^32-1") << qint64(0xFFFFFFFF) << false << TransferPriority::normal << QString() << QString();
        // Narrowed to 32 bits this would be 0 and pass for normal priority. The range must be
        // checked on the full 64-bit number.
        QTest::newRow("2^32") << (qint64(1) << 32) << false << TransferPriority::normal << QString() << QString();
    }
    void priorities()
    {
        QFETCH(qint64, raw);
        QFETCH(bool, known);
        QFETCH(TransferPriority, priority);
        QFETCH(QString, german);
        QFETCH(QString, english);
        const auto made = transferPriorityFromRaw(raw);
        QCOMPARE(made.has_value(), known);
        // There is no value to look at in an unknown row, and dereferencing the empty optional
        // below would be undefined behaviour.
        if (!known)
            return;
        QCOMPARE(*made, priority);
        QCOMPARE(toRaw(priority), raw);
        for (const bool inGerman : {true, false}) {
            LanguageScope scope(inGerman ? u"de-DE"_s : u"en-US"_s);
            QCOMPARE(displayName(priority), inGerman ? german : english);
        }
    }

    // Arrays compare element by element, so both the order and the number of priorities are fixed:
    // low, normal, high. A new priority has to be added here as well.
    void priorityCasesInMenuOrder()
    {
        const std::array<TransferPriority, 3> expected{TransferPriority::low, TransferPriority::normal,
                                                       TransferPriority::high};
        QVERIFY(allTransferPriorities == expected);
    }

    // Raw texts match exactly. Letter case counts, blanks are not trimmed ("upload " would
    // otherwise be a direction), and the names shown to the user are no substitute for the raw
    // ones.
    void unknownTextsNameNoCase_data()
    {
        QTest::addColumn<QString>("raw");
        QTest::newRow("capitalised") << u"Pending"_s;
        QTest::newRow("display name") << u"Done"_s;
        QTest::newRow("padded") << u"upload "_s;
        QTest::newRow("empty") << QString();
        QTest::newRow("vscode lower") << u"vscode"_s;
        QTest::newRow("VSCode") << u"VSCode"_s;
        QTest::newRow("SystemDefault") << u"SystemDefault"_s;
    }
    // Every text goes through all three enumerations, so a text must not be accepted by any of
    // them, not just by the one it resembles.
    void unknownTextsNameNoCase()
    {
        QFETCH(QString, raw);
        QVERIFY(!fromRaw<TransferState>(raw));
        QVERIFY(!fromRaw<TransferDirection>(raw));
        QVERIFY(!fromRaw<AppSettings::Editor>(raw));
    }

    void directionsAndEditors()
    {
        QCOMPARE(toRaw(TransferDirection::upload), u"upload"_s);
        QCOMPARE(toRaw(TransferDirection::download), u"download"_s);
        QCOMPARE(fromRaw<TransferDirection>(u"upload"_s), TransferDirection::upload);
        QCOMPARE(fromRaw<TransferDirection>(u"download"_s), TransferDirection::download);

        // The order of the list is part of the check, with the system default first.
        const std::array<AppSettings::Editor, 2> order{AppSettings::Editor::systemDefault, AppSettings::Editor::vsCode};
        QVERIFY(allEditors == order);
        QCOMPARE(toRaw(AppSettings::Editor::systemDefault), u"systemDefault"_s);
        QCOMPARE(toRaw(AppSettings::Editor::vsCode), u"vsCode"_s);
        QCOMPARE(fromRaw<AppSettings::Editor>(u"systemDefault"_s), AppSettings::Editor::systemDefault);
        QCOMPARE(fromRaw<AppSettings::Editor>(u"vsCode"_s), AppSettings::Editor::vsCode);
        QCOMPARE(id(AppSettings::Editor::vsCode), u"vsCode"_s);
        for (const bool inGerman : {true, false}) {
            LanguageScope scope(inGerman ? u"de-DE"_s : u"en-US"_s);
            // The loop covers both kinds of name: this one is translated, while the product name
            // below is the same in both languages.
            QCOMPARE(displayName(AppSettings::Editor::systemDefault), inGerman ? u"Standardprogramm"_s : u"Default app"_s);
            QCOMPARE(displayName(AppSettings::Editor::vsCode), u"Visual Studio Code"_s);
        }
    }

    // No LanguageScope is used here, unlike in the other name tests: the language must come from
    // the environment the process was started with.
    void displayNamesFollowTheSystemLanguage()
    {
        // CTest runs this binary once with LANGUAGE=de… and once with LANGUAGE=en….
        const QByteArray language = qgetenv("LANGUAGE");
        // A run by hand may lack the variable, and then there is no expected language. The test is
        // skipped so that it neither passes nor fails by chance.
        if (language.isEmpty())
            QSKIP("LANGUAGE is not set for this run");
        const bool german = language.startsWith("de");
        QCOMPARE(displayName(TransferState::running), german ? u"Läuft"_s : u"Running"_s);
        QCOMPARE(displayName(TransferPriority::high), german ? u"Hoch"_s : u"High"_s);
        QCOMPARE(displayName(AppSettings::Editor::systemDefault), german ? u"Standardprogramm"_s : u"Default app"_s);
    }

    // Changes the language twice while the same scope is alive. A name cached at the first call
    // would stay "Fertig" in the second check and fail it.
    void displayNameIsChosenOnEveryRead()
    {
        LanguageScope german(u"de-DE"_s);
        QCOMPARE(displayName(TransferState::completed), u"Fertig"_s);
        L10n::override = L10n::Language::english;
        QCOMPARE(displayName(TransferState::completed), u"Done"_s);
        // With the override gone the name falls back to the language of the scope, which is still
        // alive, and not to that of the system.
        L10n::override.reset();
        QCOMPARE(displayName(TransferState::completed), u"Fertig"_s);
    }

    // --- derived values -------------------------------------------------------------------

    void remotePartPath_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("remotePath");
        QTest::addColumn<QString>("expected");
        QTest::newRow("example") << u"1A2B3C4D-0000-4000-8000-000000000000"_s << u"/data/report.pdf"_s
                                 << u"/data/report.pdf.1a2b3c4d.pemopart"_s;
        QTest::newRow("lower-case id text") << u"abcdef01-2345-4678-9abc-def012345678"_s << u"/x/a.txt"_s
                                            << u"/x/a.txt.abcdef01.pemopart"_s;
        QTest::newRow("top level") << u"00000000-0000-4000-8000-000000000000"_s << u"/a.txt"_s
                                   << u"/a.txt.00000000.pemopart"_s;
        // Double slashes, "." parts and a trailing slash go before the suffix is added. Otherwise
        // the suffix would land behind the last slash and name a file inside f.bin.
        QTest::newRow("unnormalised") << u"FFFFFFFF-0000-4000-8000-000000000000"_s << u"/data//sub/./f.bin/"_s
                                      << u"/data/sub/f.bin.ffffffff.pemopart"_s;
        QTest::newRow("relative") << u"0A0B0C0D-0000-4000-8000-000000000000"_s << u"docs/f"_s
                                  << u"docs/f.0a0b0c0d.pemopart"_s;
        QTest::newRow("hidden name") << u"0A0B0C0D-0000-4000-8000-000000000000"_s << u"/h/.env"_s
                                     << u"/h/.env.0a0b0c0d.pemopart"_s;
        QTest::newRow("180 characters stay")
            << u"0A0B0C0D-0000-4000-8000-000000000000"_s << u"/d/"_s + repeated(u"a"_s, 180)
            << u"/d/"_s + repeated(u"a"_s, 180) + u".0a0b0c0d.pemopart"_s;
        // Two letters make the cut visible: all 150 b and the first 30 c remain, so the name is
        // shortened at its end and the suffix stays whole.
        QTest::newRow("200 characters cut to 180")
            << u"0A0B0C0D-0000-4000-8000-000000000000"_s << u"/d/"_s + repeated(u"b"_s, 150) + repeated(u"c"_s, 50)
            << u"/d/"_s + repeated(u"b"_s, 150) + repeated(u"c"_s, 30) + u".0a0b0c0d.pemopart"_s;
        const QString thumb = u"\U0001F44D\U0001F3FD"_s; // emoji with a skin-tone modifier
        // Each emoji with its modifier takes four UTF-16 units, so this name has 720 units and
        // still counts as 180 characters. A limit in units would cut it after 45.
        QTest::newRow("180 emoji with modifiers stay")
            << u"0A0B0C0D-0000-4000-8000-000000000000"_s << u"/e/"_s + repeated(thumb, 180)
            << u"/e/"_s + repeated(thumb, 180) + u".0a0b0c0d.pemopart"_s;
        QTest::newRow("200 emoji with modifiers cut whole")
            << u"0A0B0C0D-0000-4000-8000-000000000000"_s << u"/e/"_s + repeated(thumb, 200)
            << u"/e/"_s + repeated(thumb, 180) + u".0a0b0c0d.pemopart"_s;
        // Three emoji and two joiners, eight UTF-16 units in all, count as one character. A cut
        // inside would leave a different picture or a dangling joiner.
        const QString family = u"\U0001F468\u200D\U0001F469\u200D\U0001F467"_s; // one joined emoji
        QTest::newRow("joined emoji count once")
            << u"0A0B0C0D-0000-4000-8000-000000000000"_s << u"/e/"_s + repeated(family, 181)
            << u"/e/"_s + repeated(family, 180) + u".0a0b0c0d.pemopart"_s;
        const QString decomposed = u"e\u0301"_s; // base letter plus combining mark
        // Each letter and its mark are two code points but one character: 190 of them are cut to
        // 180, and no mark loses its letter.
        QTest::newRow("combining marks stay with their letter")
            << u"0A0B0C0D-0000-4000-8000-000000000000"_s << u"/c/"_s + repeated(decomposed, 190)
            << u"/c/"_s + repeated(decomposed, 180) + u".0a0b0c0d.pemopart"_s;
    }
    void remotePartPath()
    {
        QFETCH(QString, id);
        QFETCH(QString, remotePath);
        QFETCH(QString, expected);
        TransferRecord record = freshRecord();
        record.id = QUuid::fromString(id);
        // QUuid::fromString() gives a null id for text it can't parse. This reports a mistyped id
        // in the table as such, before it turns up as a puzzling suffix of zeros.
        QVERIFY(!record.id.isNull() || id.startsWith(u"00000000-0000-0000"_s));
        record.remotePath = remotePath;
        QCOMPARE(pemo::remotePartPath(record), expected);
    }

    // The backup of a replaced file is the job's own, beside its part file and distinct from it.
    void remoteBackupPath_data()
    {
        QTest::addColumn<QString>("remotePath");
        QTest::addColumn<QString>("expected");
        QTest::newRow("example") << u"/data/report.pdf"_s << u"/data/report.pdf.1a2b3c4d.bak.pemopart"_s;
        // 150 b and 10 c make the 160 characters that remain of 200.
        QTest::newRow("200 characters cut to 160")
            << u"/d/"_s + repeated(u"b"_s, 150) + repeated(u"c"_s, 50)
            << u"/d/"_s + repeated(u"b"_s, 150) + repeated(u"c"_s, 10) + u".1a2b3c4d.bak.pemopart"_s;
    }
    void remoteBackupPath()
    {
        QFETCH(QString, remotePath);
        QFETCH(QString, expected);
        TransferRecord record = freshRecord();
        record.id = QUuid::fromString(u"1A2B3C4D-0000-4000-8000-000000000000"_s);
        record.remotePath = remotePath;
        QCOMPARE(pemo::remoteBackupPath(record), expected);
        // If the two paths were equal, part file and backup would overwrite each other. The long
        // row matters here too, since both names are shortened there.
        QVERIFY(pemo::remoteBackupPath(record) != pemo::remotePartPath(record));
    }

    // The path depends on the id and not on progress or state, so a resumed transfer finds the
    // part file it began. A different id must lead to a different file even when the remote path
    // is the same.
    void remotePartPathBelongsToTheId()
    {
        TransferRecord first = freshRecord();
        TransferRecord resumed = first;
        resumed.transferredBytes = 500;
        resumed.state = TransferState::running;
        QCOMPARE(pemo::remotePartPath(resumed), pemo::remotePartPath(first));

        TransferRecord other = first;
        // Differs from the first id only in its eighth digit, E for D, the last one that goes into
        // the suffix. A shorter tag would make the two paths equal.
        other.id = QUuid::fromString(u"1A2B3C4E-0000-4000-8000-00000000ABCD"_s);
        QVERIFY(pemo::remotePartPath(other) != pemo::remotePartPath(first));

        // Random ids cover digits the fixed examples don't have. Each tag must be eight lower-case
        // hex digits, whatever the id.
        for (int i = 0; i < 50; ++i) {
            TransferRecord record = first;
            record.id = QUuid::createUuid();
            const QString path = pemo::remotePartPath(record);
            // The prefix up to and including the dot is 17 characters long, so the tag is taken
            // from positions 17 to 24.
            const QString tag = path.mid(u"/data/report.pdf."_s.size(), 8);
            QVERIFY2(QRegularExpression(u"^[0-9a-f]{8}$"_s).match(tag).hasMatch(), qPrintable(path));
            QVERIFY(path.endsWith(u".pemopart"_s));
        }
    }

    // The name comes from the source side: the remote path for a download, the local path for an
    // upload. Trailing slashes are ignored, but the root keeps its slash and an empty path gives
    // an empty name.
    void fileName_data()
    {
        QTest::addColumn<TransferDirection>("direction");
        QTest::addColumn<QString>("localPath");
        QTest::addColumn<QString>("remotePath");
        QTest::addColumn<QString>("expected");
        QTest::newRow("download") << TransferDirection::download << u"/home/u/local.txt"_s << u"/srv/remote.txt"_s
                                  << u"remote.txt"_s;
        QTest::newRow("download trailing slash") << TransferDirection::download << u"/home/u/x"_s << u"/srv/dir/"_s
                                                 << u"dir"_s;
        QTest::newRow("upload") << TransferDirection::upload << u"/home/u/local.txt"_s << u"/srv/remote.txt"_s
                                << u"local.txt"_s;
        QTest::newRow("upload trailing slashes") << TransferDirection::upload << u"/home/u/folder//"_s << u"/srv/x"_s
                                                 << u"folder"_s;
        QTest::newRow("upload root") << TransferDirection::upload << u"/"_s << u"/srv/x"_s << u"/"_s;
        QTest::newRow("upload bare name") << TransferDirection::upload << u"name.txt"_s << u"/srv/x"_s
                                          << u"name.txt"_s;
        QTest::newRow("upload empty") << TransferDirection::upload << QString() << u"/srv/x"_s << QString();
    }
    void fileName()
    {
        QFETCH(TransferDirection, direction);
        QFETCH(QString, localPath);
        QFETCH(QString, remotePath);
        QFETCH(QString, expected);
        TransferRecord record = freshRecord(direction);
        record.localPath = localPath;
        record.remotePath = remotePath;
        QCOMPARE(pemo::fileName(record), expected);
    }

    // Completed wins over the byte counts, so 10 of 100 bytes still gives 1.0. In the other states
    // a size of zero or less gives 0.0 instead of a division, and more bytes than expected are
    // held at 1.0.
    void fraction_data()
    {
        QTest::addColumn<TransferState>("state");
        QTest::addColumn<qint64>("total");
        QTest::addColumn<qint64>("done");
        QTest::addColumn<double>("expected");
        QTest::newRow("completed without size") << TransferState::completed << qint64(0) << qint64(0) << 1.0;
        QTest::newRow("completed short") << TransferState::completed << qint64(100) << qint64(10) << 1.0;
        QTest::newRow("running size 0") << TransferState::running << qint64(0) << qint64(50) << 0.0;
        QTest::newRow("running size -1") << TransferState::running << qint64(-1) << qint64(50) << 0.0;
        QTest::newRow("running quarter") << TransferState::running << qint64(200) << qint64(50) << 0.25;
        QTest::newRow("running beyond size") << TransferState::running << qint64(100) << qint64(150) << 1.0;
        QTest::newRow("failed half") << TransferState::failed << qint64(10) << qint64(5) << 0.5;
        // 2^49 of 2^50 bytes is exactly one half. Both are far beyond 32 bits, so a narrowed size
        // would lose its value here.
        QTest::newRow("huge sizes") << TransferState::paused << (qint64(1) << 50) << (qint64(1) << 49) << 0.5;
    }
    void fraction()
    {
        QFETCH(TransferState, state);
        QFETCH(qint64, total);
        QFETCH(qint64, done);
        QFETCH(double, expected);
        TransferRecord record = freshRecord();
        record.state = state;
        record.totalBytes = total;
        record.transferredBytes = done;
        QCOMPARE(pemo::fraction(record), expected);
    }

    // --- equality, hashing ----------------------------------------------------------------

    void everyFieldTakesPartInEquality_data()
    {
        // Each row holds a function that changes one member of a record, so a single test body can
        // serve them all. A member left out of the comparison fails in the row that bears its
        // name.
        QTest::addColumn<std::function<void(TransferRecord&)>>("change");
        using Change = std::function<void(TransferRecord&)>;
        QTest::newRow("id") << Change([](TransferRecord& r) { r.id = QUuid::createUuid(); });
        QTest::newRow("bookmarkID") << Change([](TransferRecord& r) { r.bookmarkID = QUuid::createUuid(); });
        QTest::newRow("direction") << Change([](TransferRecord& r) { r.direction = TransferDirection::download; });
        QTest::newRow("localPath") << Change([](TransferRecord& r) { r.localPath += u"x"_s; });
        QTest::newRow("remotePath") << Change([](TransferRecord& r) { r.remotePath += u"x"_s; });
        QTest::newRow("totalBytes") << Change([](TransferRecord& r) { r.totalBytes += 1; });
        QTest::newRow("transferredBytes") << Change([](TransferRecord& r) { r.transferredBytes += 1; });
        QTest::newRow("state") << Change([](TransferRecord& r) { r.state = TransferState::running; });
        QTest::newRow("priority") << Change([](TransferRecord& r) { r.priority = TransferPriority::high; });
        // The fresh record has no message at all, and an optional holding an empty text is not the
        // same as an empty optional. The sourceSize row does likewise with 0.
        QTest::newRow("errorMessage") << Change([](TransferRecord& r) { r.errorMessage = QString(); });
        QTest::newRow("createdAt") << Change([](TransferRecord& r) { r.createdAt = r.createdAt.addMSecs(1); });
        QTest::newRow("finishedAt") << Change([](TransferRecord& r) { r.finishedAt = r.createdAt; });
        QTest::newRow("sourceSize") << Change([](TransferRecord& r) { r.sourceSize = 0; });
        QTest::newRow("sourceModified") << Change([](TransferRecord& r) { r.sourceModified = r.createdAt; });
    }
    void everyFieldTakesPartInEquality()
    {
        QFETCH(std::function<void(TransferRecord&)>, change);
        const TransferRecord original = freshRecord();
        TransferRecord changed = original;
        QCOMPARE(changed, original);
        // Equal records must have equal hashes, or a QSet could hold the same record twice.
        // Different hashes for different records are not demanded, since collisions are allowed.
        QCOMPARE(qHash(changed), qHash(original));
        change(changed);
        QVERIFY(!(changed == original));
        // The set uses the hash and the comparison together, and has to keep both records and find
        // each of them again.
        const QSet<TransferRecord> both{original, changed};
        QCOMPARE(both.size(), 2);
        QVERIFY(both.contains(original) && both.contains(changed));
    }

    // Two default objects are equal, and a single differing Boolean is enough to end that.
    void settingsEquality()
    {
        AppSettings a;
        AppSettings b;
        QVERIFY(a == b);
        b.telemetryConsent = true;
        QVERIFY(!(a == b));
    }

    // --- record coding --------------------------------------------------------------------

    void recordWritesItsFieldsInOrder()
    {
        // The text is compared as a whole, which fixes the order of the keys and the form of the
        // values: ids in upper case without braces, states as words, the priority as a number and
        // dates in the stored form.
        const Json full = endedRecord();
        QCOMPARE(QString::fromStdString(full.dump()),
                 uR"({"id":"1A2B3C4D-0000-4000-8000-00000000ABCD","bookmarkID":"9F8E7D6C-1111-4222-8333-444455556666",)"
                 uR"("direction":"upload","localPath":"/home/user/report.pdf","remotePath":"/data/report.pdf",)"
                 uR"("totalBytes":1000,"transferredBytes":400,"state":"failed","priority":-1,)"
                 uR"("errorMessage":"„report.pdf“ wurde nicht gefunden.","createdAt":"2024-03-05 14:07:09.250",)"
                 uR"("finishedAt":"2024-03-05 14:08:00.001","sourceSize":1000,)"
                 uR"("sourceModified":"2023-12-31 23:59:59.999","neverReplace":false})"_s);

        // Absent optionals leave no key behind.
        const Json fresh = freshRecord();
        // Of the 15 keys in the full record the four optional ones are missing here, which leaves
        // 11. neverReplace is a plain Boolean and is written even when it is false.
        QStringList keys;
        for (const auto& item : fresh.items())
            keys << QString::fromStdString(item.key());
        QCOMPARE(keys, (QStringList{u"id"_s, u"bookmarkID"_s, u"direction"_s, u"localPath"_s, u"remotePath"_s,
                                    u"totalBytes"_s, u"transferredBytes"_s, u"state"_s, u"priority"_s,
                                    u"createdAt"_s, u"neverReplace"_s}));
    }

    void recordRoundTrips_data()
    {
        QTest::addColumn<TransferRecord>("record");
        QTest::newRow("fresh") << freshRecord(TransferDirection::download);
        QTest::newRow("ended") << endedRecord();
        TransferRecord extremes = endedRecord();
        // The largest and smallest 64-bit numbers would not survive a detour through double, which
        // is exact only up to 2^53.
        extremes.totalBytes = std::numeric_limits<qint64>::max();
        extremes.transferredBytes = std::numeric_limits<qint64>::min();
        extremes.priority = TransferPriority::high;
        extremes.state = TransferState::cancelled;
        // A message that is present but empty has to come back as present. Leaving out empty texts
        // when writing would turn it into no message and fail the comparison.
        extremes.errorMessage = QString();
        // Quotes and a backslash need escaping in JSON, and the page emoji is a surrogate pair in
        // UTF-16 but four bytes in UTF-8.
        extremes.localPath = u"/home/ü/\U0001F4C4 \"quoted\"\\back"_s;
        QTest::newRow("extremes") << extremes;
        TransferRecord neverReplace = freshRecord();
        neverReplace.neverReplace = true;
        QTest::newRow("never replace") << neverReplace;
    }
    void recordRoundTrips()
    {
        QFETCH(TransferRecord, record);
        // Goes through the written text and parses it again, instead of converting the Json object
        // straight back, so that escaping and number formats take part.
        const std::string text = Json(record).dump();
        const TransferRecord read = Json::parse(text).get<TransferRecord>();
        QCOMPARE(read, record);
        QCOMPARE(qHash(read), qHash(record));
    }

    // For an optional member null and a missing key mean the same. Two are set to null and two are
    // erased, and all four must come back empty.
    void optionalKeysMayBeMissingOrNull()
    {
        Json json = endedRecord();
        json["errorMessage"] = nullptr;
        json["finishedAt"] = nullptr;
        json.erase("sourceSize");
        json.erase("sourceModified");
        json["neverReplace"] = true;
        // Read once while the key is there, so that the false further down is known to come from
        // the missing key and not from a reader that ignores it.
        QVERIFY(json.get<TransferRecord>().neverReplace);
        // Records written before the mark was kept have none: never replace is off.
        json.erase("neverReplace");
        const TransferRecord read = json.get<TransferRecord>();
        QVERIFY(!read.errorMessage && !read.finishedAt && !read.sourceSize && !read.sourceModified);
        QVERIFY(!read.neverReplace);
        // The other members must still be read as stored; 400 comes from endedRecord(), whereas a
        // fresh record has 0.
        QCOMPARE(read.transferredBytes, qint64(400));
    }

    // These ten keys have no fallback. The optional ones and neverReplace are absent from the list
    // because a record can be read without them.
    void recordMissingARequiredKeyIsUnreadable_data()
    {
        QTest::addColumn<QString>("key");
        for (const char* key : {"id", "bookmarkID", "direction", "localPath", "remotePath", "totalBytes",
                                "transferredBytes", "state", "priority", "createdAt"})
            QTest::newRow(key) << QString::fromLatin1(key);
    }
    void recordMissingARequiredKeyIsUnreadable()
    {
        QFETCH(QString, key);
        Json json = freshRecord();
        // erase() returns how many keys it removed. A count of 1 proves that the record really
        // wrote this key, so a misspelt row can't go unnoticed.
        QCOMPARE(json.erase(key.toStdString()), size_t(1));
        QVERIFY_THROWS_EXCEPTION(Json::exception, json.get<TransferRecord>());
        // Puts the key back with null: unlike an optional member, a required one does not take
        // null for an answer either.
        json[key.toStdString()] = nullptr;
        QVERIFY_THROWS_EXCEPTION(Json::exception, json.get<TransferRecord>());
    }

    void recordWithABadValueIsUnreadable_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value"); // JSON text
        QTest::newRow("state unknown") << u"state"_s << uR"("done")"_s;
        QTest::newRow("state capitalised") << u"state"_s << uR"("Pending")"_s;
        QTest::newRow("state number") << u"state"_s << u"0"_s;
        QTest::newRow("direction unknown") << u"direction"_s << uR"("sideways")"_s;
        QTest::newRow("priority 2") << u"priority"_s << u"2"_s;
        QTest::newRow("priority as text") << u"priority"_s << uR"("0")"_s;
        // Cut to an integer, 0.5 would be 0 and read as normal priority. Fractions must be refused
        // before any conversion.
        QTest::newRow("priority fraction") << u"priority"_s << u"0.5"_s;
        QTest::newRow("priority Boolean") << u"priority"_s << u"true"_s;
        // 4294967295 is 2^32 - 1, which becomes -1, the number for low priority, when cut to a
        // signed 32-bit integer.
        QTest::newRow("priority beyond 32 bits") << u"priority"_s << u"4294967295"_s;
        QTest::newRow("totalBytes text") << u"totalBytes"_s << uR"("1000")"_s;
        QTest::newRow("totalBytes Boolean") << u"totalBytes"_s << u"true"_s;
        // This is 2^64 - 1, which fits an unsigned but not a signed 64-bit integer. Converted
        // without a check it would become -1.
        QTest::newRow("totalBytes beyond 64 bits") << u"totalBytes"_s << u"18446744073709551615"_s;
        QTest::newRow("id not a UUID") << u"id"_s << uR"("not-a-uuid")"_s;
        QTest::newRow("createdAt not a date") << u"createdAt"_s << uR"("yesterday")"_s;
        QTest::newRow("localPath number") << u"localPath"_s << u"5"_s;
        // The last three rows are optional members. They may be missing or null, but a value of
        // the wrong type is an error and is not treated as absent.
        QTest::newRow("sourceSize text") << u"sourceSize"_s << uR"("12")"_s;
        QTest::newRow("finishedAt number") << u"finishedAt"_s << u"12"_s;
        QTest::newRow("errorMessage array") << u"errorMessage"_s << u"[]"_s;
    }
    void recordWithABadValueIsUnreadable()
    {
        QFETCH(QString, key);
        QFETCH(QString, value);
        Json json = freshRecord();
        // The value column is parsed as JSON, so a row decides on the type as well: "0" in quotes
        // gives a text, 0 a number. The record is valid apart from this one member, so the failure
        // can only come from it.
        json[key.toStdString()] = Json::parse(value.toStdString());
        QVERIFY_THROWS_EXCEPTION(Json::exception, json.get<TransferRecord>());
    }

    void recordFromNonObjectIsUnreadable()
    {
        // All four texts are valid JSON, so parsing succeeds and the exception has to come from
        // the conversion to a record.
        for (const char* text : {"[]", "null", "\"transfer\"", "42"})
            QVERIFY_THROWS_EXCEPTION(Json::exception, Json::parse(text).get<TransferRecord>());
    }

    // --- settings -------------------------------------------------------------------------

    void settingsDefaults()
    {
        const AppSettings settings;
        QCOMPARE(settings.showHiddenFiles, false);
        QCOMPARE(settings.singlePaneMode, false);
        QCOMPARE(settings.defaultConcurrentTransfers, qint64(2));
        QCOMPARE(settings.editor, AppSettings::Editor::systemDefault);
        QCOMPARE(settings.hideFromScreenCapture, false);
        QCOMPARE(settings.protectCredentialDialogs, true);
        QCOMPARE(settings.confirmDeletes, true);
        QCOMPARE(settings.telemetryConsent, false);
    }

    void settingsTextIsOneCompactObject()
    {
        // The text has no blanks or line breaks, its keys have a fixed order, and the editor is
        // stored by its raw name, not by a number that would shift if the enumeration were
        // reordered.
        const QString text = settingsJsonText(AppSettings());
        QCOMPARE(text, uR"({"showHiddenFiles":false,"singlePaneMode":false,"defaultConcurrentTransfers":2,)"
                       uR"("editor":"systemDefault","hideFromScreenCapture":false,"protectCredentialDialogs":true,)"
                       uR"("confirmDeletes":true,"telemetryConsent":false})"_s);
    }

    void settingsRoundTrip_data()
    {
        QTest::addColumn<AppSettings>("settings");
        QTest::newRow("defaults") << AppSettings();
        // Every member gets a value other than its default. One that was not written or not read
        // would fall back to the default and make the comparison fail.
        AppSettings changed;
        changed.showHiddenFiles = true;
        changed.singlePaneMode = true;
        changed.defaultConcurrentTransfers = 8;
        changed.editor = AppSettings::Editor::vsCode;
        changed.hideFromScreenCapture = true;
        changed.protectCredentialDialogs = false;
        changed.confirmDeletes = false;
        changed.telemetryConsent = true;
        QTest::newRow("every member changed") << changed;
        AppSettings extreme;
        // Writing and reading don't clamp the limit, so a number that makes no sense as a count
        // comes back unchanged. Code that uses it can't rely on the coding for a sensible range.
        extreme.defaultConcurrentTransfers = std::numeric_limits<qint64>::min();
        QTest::newRow("negative limit") << extreme;
    }
    void settingsRoundTrip()
    {
        QFETCH(AppSettings, settings);
        QCOMPARE(settingsFromJsonText(settingsJsonText(settings)), settings);
    }

    void settingsIgnoreExtraMembersAndOrder()
    {
        // The members stand in the reverse of the order in which they are written, with blanks and
        // a line break between them, and each differs from its default. The unknown member must
        // not make the text unreadable.
        const auto read = settingsFromJsonText(
            uR"( { "telemetryConsent": true, "confirmDeletes": false, "protectCredentialDialogs": false,
                   "hideFromScreenCapture": true, "editor": "vsCode", "defaultConcurrentTransfers": 5,
                   "singlePaneMode": true, "showHiddenFiles": true, "futureOption": [1, 2] } )"_s);
        QVERIFY(read);
        QCOMPARE(read->defaultConcurrentTransfers, qint64(5));
        QCOMPARE(read->editor, AppSettings::Editor::vsCode);
        QCOMPARE(read->telemetryConsent, true);
        QCOMPARE(read->confirmDeletes, false);
        // The extra member is not carried into the next save.
        QVERIFY(!settingsJsonText(*read).contains(u"futureOption"_s));
    }

    // Unlike neverReplace in a record, no setting has a fallback for a missing key. Adding a
    // member to AppSettings under this rule makes texts stored without it unreadable.
    void settingsMissingAMemberAreUnreadable_data()
    {
        QTest::addColumn<QString>("key");
        for (const char* key : {"showHiddenFiles", "singlePaneMode", "defaultConcurrentTransfers", "editor",
                                "hideFromScreenCapture", "protectCredentialDialogs", "confirmDeletes",
                                "telemetryConsent"})
            QTest::newRow(key) << QString::fromLatin1(key);
    }
    void settingsMissingAMemberAreUnreadable()
    {
        QFETCH(QString, key);
        AppSettings stored;
        stored.showHiddenFiles = true; // seven stored values must not survive partially
        Json json = stored;
        // As in the record test, the count proves that the key was there to be removed.
        QCOMPARE(json.erase(key.toStdString()), size_t(1));
        // The result is all or nothing: one missing member gives an empty optional, not a mixture
        // of stored values and defaults.
        QVERIFY(!settingsFromJsonText(QString::fromStdString(json.dump())));
    }

    void settingsWithAWrongTypeAreUnreadable_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value"); // JSON text
        QTest::newRow("Boolean as text") << u"showHiddenFiles"_s << uR"("true")"_s;
        // JSON keeps numbers and Booleans apart, and so does the reader: 1 does not stand for
        // true, just as true does not stand for 1 in the limit row below.
        QTest::newRow("Boolean as number") << u"confirmDeletes"_s << u"1"_s;
        QTest::newRow("Boolean null") << u"telemetryConsent"_s << u"null"_s;
        QTest::newRow("limit as text") << u"defaultConcurrentTransfers"_s << uR"("2")"_s;
        // Cut to an integer this would be 2, the default, and the loss would go unseen.
        QTest::newRow("limit fraction") << u"defaultConcurrentTransfers"_s << u"2.5"_s;
        QTest::newRow("limit Boolean") << u"defaultConcurrentTransfers"_s << u"true"_s;
        QTest::newRow("limit null") << u"defaultConcurrentTransfers"_s << u"null"_s;
        QTest::newRow("limit beyond 64 bits") << u"defaultConcurrentTransfers"_s << u"18446744073709551615"_s;
        QTest::newRow("editor capitalised") << u"editor"_s << uR"("VsCode")"_s;
        QTest::newRow("editor lower-case") << u"editor"_s << uR"("vscode")"_s;
        QTest::newRow("editor number") << u"editor"_s << u"1"_s;
        QTest::newRow("editor display name") << u"editor"_s << uR"("Visual Studio Code")"_s;
    }
    void settingsWithAWrongTypeAreUnreadable()
    {
        QFETCH(QString, key);
        QFETCH(QString, value);
        // Starts from valid default settings and replaces one member, so a refusal can only be due
        // to that value.
        Json json = AppSettings();
        json[key.toStdString()] = Json::parse(value.toStdString());
        QVERIFY(!settingsFromJsonText(QString::fromStdString(json.dump())));
    }

    // Covers text that is not JSON at all as well as valid JSON of the wrong shape, such as an
    // array or an object without members. Both end in an empty optional, and no exception may
    // reach the caller.
    void malformedSettingsTextsAreUnreadable_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("empty") << QString();
        QTest::newRow("blank") << u"  "_s;
        // chopped(1) takes off just the closing brace. All members are there, yet the text must
        // not be accepted as far as it goes.
        QTest::newRow("truncated") << settingsJsonText(AppSettings()).chopped(1);
        QTest::newRow("array") << u"[]"_s;
        QTest::newRow("null") << u"null"_s;
        QTest::newRow("text") << uR"("settings")"_s;
        QTest::newRow("empty object") << u"{}"_s;
        // A complete object followed by more text is refused too, so a reader that stops after the
        // first value would fail here.
        QTest::newRow("trailing garbage") << settingsJsonText(AppSettings()) + u"x"_s;
        // 100000 open brackets would overflow the stack of a parser or destructor that calls
        // itself once per level. The text must be turned down like any other, with the process
        // still running.
        QTest::newRow("deep nesting") << QString(100000, u'[');
    }
    void malformedSettingsTextsAreUnreadable()
    {
        QFETCH(QString, text);
        QVERIFY(!settingsFromJsonText(text));
    }
};

// Supplies a main() with a QCoreApplication, so the tests need no display. The .moc include after
// it brings in the meta-object code for the class declared in this source file, without which its
// slots could not be found or linked.
QTEST_GUILESS_MAIN(TransferModelsTests)
#include "TransferModelsTests.moc"
