// The operations on the rows: round trips of every record, the stored forms the helper
// reads, ordering, trimming, cascades, failures and concurrent callers.

#include <QtTest>

#include <QElapsedTimer>
#include <QLocale>
#include <QTemporaryDir>

#include <atomic>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

#include "Database.hpp"
#include "DatabaseTestSupport.hpp"
#include "KnownHosts.hpp"
#include "MCPAccess.hpp"

using namespace pemo;
using namespace pemo::testing;
using namespace Qt::Literals::StringLiterals;

namespace {

// Runs each database operation against a fresh PemoDatabase and checks what comes back, what lies
// in the file and which exception leaves the call. Tests of pure behaviour use a database without
// a path; those that care about stored forms, damaged rows or locks use FileDatabase, whose second
// SQLite connection goes round PemoDatabase's own encoding and decoding. The sample builders give
// records with fixed dates, so results can be compared whole, and thrownBy turns an expected
// exception into a value to inspect. Calls that should succeed run bare in most tests; inside
// threads, exceptions are counted instead, since they cannot leave a thread.
template <typename E> std::optional<E> thrownBy(const std::function<void()>& action)
{
    try {
        // Only an E is caught. An exception of another type passes through to the test, so a wrong
        // error type cannot be mistaken for the expected one.
        action();
    } catch (const E& error) {
        // Returned by value, since the caught object ends with the handler; the caller can still
        // ask the copy for its codes or table.
        return error;
    }
    return std::nullopt;
}

// A database file in a temporary folder, with a second, raw connection for looking at and
// planting rows the way the helper would.
struct FileDatabase {
    // The members are built in the order they are declared: the folder must exist before path can
    // be formed, and path before db can open it. Destruction runs backwards, so db closes the file
    // before the folder is removed. Moving a member breaks this.
    FileDatabase() : path(dir.filePath(u"pemo.sqlite"_s)), db(path) {}

    // Gives a new connection on each call. The flags lack SQLITE_OPEN_CREATE, so it can only open
    // the file db has already made and never starts an empty one by mistake.
    SQLite::Database raw() { return SQLite::Database(nativeName(path), SQLite::OPEN_READWRITE); }

    // The connection lives for this one query and is closed on return, so it holds no lock when
    // the test goes on writing through db.
    QStringList rawColumn(const std::string& sql)
    {
        SQLite::Database connection = raw();
        return column(connection, sql);
    }

    QTemporaryDir dir;
    QString path;
    PemoDatabase db;
};

// Sets the default locale of the whole process for one scope. The destructor puts the old one back
// even when a failed QCOMPARE returns from the test early, so later tests are not affected.
struct LocaleScope {
    // saved is initialised before the body runs, so it holds the locale from before the change.
    explicit LocaleScope(const QLocale& locale) : saved(QLocale()) { QLocale::setDefault(locale); }
    ~LocaleScope() { QLocale::setDefault(saved); }
    QLocale saved;
};

// The id is new on each call, so two profiles with the same path are still two rows. The bookmark
// must already be stored before such a profile can be saved.
SyncProfile sampleProfile(const QUuid& bookmarkID, const QString& localPath, std::optional<QDateTime> lastChecked)
{
    return SyncProfile{QUuid::createUuid(), bookmarkID, localPath, u"/srv/site"_s, u"twoWay"_s, true, 15,
                       lastChecked};
}

// Entries with different n differ in their texts, which lets a test tell them apart. The id is
// left empty because the database assigns it on insertion.
McpLogEntry sampleLogEntry(int n)
{
    // The remainder keeps the milliseconds within 0 to 999: n = 1001 gives 1 ms. Dates therefore
    // repeat after 1000 entries and do not follow n, so the order of the log cannot be checked by
    // them.
    return McpLogEntry{std::nullopt,
                       utc(2024, 5, 6, 7, 8, 9, n % 1000),
                       u"get"_s,
                       u"Server "_s + QString::number(n),
                       u"/srv/file"_s + QString::number(n),
                       n % 2 == 0,
                       u"ok"_s};
}

QList<qint64> idsOf(const QList<McpLogEntry>& entries)
{
    QList<qint64> ids;
    // An entry without an id shows up as -1, which matches none of the expected ids, so the
    // comparison fails instead of reading an empty optional.
    for (const McpLogEntry& entry : entries)
        ids.append(entry.id.value_or(-1));
    return ids;
}

} // namespace

// Qt Test runs the private slots one by one, and a slot with a _data partner once for each row of
// that partner's table. Each slot makes its own database, so they depend on neither order nor each
// other. A failed QCOMPARE or QVERIFY returns from the slot at once.
class DatabaseOperationsTests : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // ---------------------------------------------------------------------------------------
    // Round trips and stored forms

    void everyRecordRoundTrips()
    {
        PemoDatabase db;
        // The bookmark's fields are then set one after another, so that a column left out of the
        // writing or the reading shows up in the comparison of the whole record.
        Bookmark bookmark = sampleBookmark(u"Büro-Server"_s);
        bookmark.kind = ProtocolKind::s3;
        bookmark.port = 9000;
        bookmark.authMethod = AuthMethod::privateKey;
        bookmark.privateKeyPath = u"/home/anna/.ssh/id_ed25519"_s;
        bookmark.localStartPath = u"/home/anna/Dokumente"_s;
        // The text mixes a line break, German quotation marks and a character that takes two
        // UTF-16 units, so the conversion to and from the database's text must be lossless.
        bookmark.notes = u"Zeile 1\nZeile 2 „zitiert“ 🚀"_s;
        bookmark.isFavorite = true;
        bookmark.maxConcurrentTransfers = 6;
        bookmark.region = u"eu-central-1"_s;
        bookmark.plainHTTP = true;
        bookmark.allowInvalidCertificate = true;
        bookmark.agentForwarding = true;
        bookmark.verification = TransferVerification::full;
        bookmark.existingFilePolicy = ExistingFilePolicy::newer;
        bookmark.hiddenFilePolicy = HiddenFilePolicy::skip;
        db.save(bookmark);
        QCOMPARE(db.bookmarks(), QList<Bookmark>{bookmark});

        // One profile has no check time and one has it to the millisecond, covering both NULL and
        // a value. The paths end in a and b, so the list comes back in the order written here.
        const SyncProfile without = sampleProfile(bookmark.id, u"/home/anna/a"_s, std::nullopt);
        const SyncProfile with = sampleProfile(bookmark.id, u"/home/anna/b"_s, utc(2024, 3, 5, 14, 7, 9, 250));
        db.save(without);
        db.save(with);
        QCOMPARE(db.syncProfiles(), (QList<SyncProfile>{without, with}));

        // The two records are created 1 ms apart, which fixes their order in allTransfers and
        // would be lost if dates were kept in whole seconds. The second belongs to a bookmark that
        // is not stored, which is allowed for transfers.
        TransferRecord plain = sampleTransfer(bookmark.id, utc(2024, 1, 1, 0, 0, 0, 1));
        TransferRecord full = sampleTransfer(QUuid::createUuid(), utc(2024, 1, 1, 0, 0, 0, 2), u"b.bin"_s);
        full.direction = TransferDirection::download;
        // Sizes above 4,294,967,295 do not fit 32 bits, so a narrowing anywhere on the way to or
        // from the row would change these values.
        full.totalBytes = 5'000'000'000;
        full.transferredBytes = 4'999'999'999;
        full.state = TransferState::failed;
        full.priority = TransferPriority::high;
        full.errorMessage = u"„b.bin“ wurde während der Übertragung geändert."_s;
        full.finishedAt = utc(2024, 1, 1, 0, 5, 0, 999);
        full.sourceSize = 5'000'000'000;
        full.sourceModified = utc(2023, 12, 31, 23, 59, 59, 1);
        db.saveTransfer(plain);
        db.saveTransfer(full);
        QCOMPARE(db.allTransfers(), (QList<TransferRecord>{plain, full}));

        // The host is written in lower case because that is how it is stored; with capitals the
        // record read back would not equal this one.
        const KnownHost host{u"files.example.org"_s, 2222, u"ssh-ed25519"_s,
                             u"SHA256:47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU"_s, utc(2024, 2, 2, 2, 2, 2, 22)};
        db.trust(host);
        QCOMPARE(db.knownHost(host.host, host.port), host);
        QCOMPARE(db.allKnownHosts(), QList<KnownHost>{host});

        // The second folder contains quotation marks and a backslash, which must be escaped in the
        // stored list and restored on reading.
        const McpGrant grant{bookmark.id, McpAccess::write, u"/srv/ai"_s,
                             {u"/home/anna/Projekte"_s, u"/home/anna/ä \"q\" \\"_s}, true};
        db.save(grant);
        QCOMPARE(db.mcpGrant(bookmark.id), grant);
        QCOMPARE(db.mcpGrants(), QList<McpGrant>{grant});
        QCOMPARE(db.mcpGrant(QUuid::createUuid()), std::nullopt);

        const McpLogEntry entry = sampleLogEntry(7);
        db.appendMcpLog(entry);
        // The entry went in without an id, so the expected copy gets the one the first row of an
        // empty log receives.
        McpLogEntry stored = entry;
        stored.id = 1;
        QCOMPARE(db.mcpLog(10), QList<McpLogEntry>{stored});

        AppSettings settings;
        settings.showHiddenFiles = true;
        settings.defaultConcurrentTransfers = 7;
        settings.editor = AppSettings::Editor::vsCode;
        settings.confirmDeletes = false;
        db.saveSettings(settings);
        QCOMPARE(db.loadSettings(), settings);
    }

    void storesTheFormsTheHelperReads()
    {
        // The values are written through db and then read with plain SQL. A mistake made the same
        // way in encoding and decoding would pass a round trip but not this.
        FileDatabase f;
        Bookmark bookmark = sampleBookmark(u"Alpha"_s);
        bookmark.isFavorite = true;
        bookmark.kind = ProtocolKind::webdav;
        f.db.save(bookmark);
        TransferRecord transfer = sampleTransfer(bookmark.id, utc(2024, 3, 5, 14, 7, 9, 250));
        transfer.priority = TransferPriority::low;
        f.db.saveTransfer(transfer);
        f.db.save(McpGrant{bookmark.id, McpAccess::read, QString(), {u"/home/anna/a b"_s, u"x"_s}, false});
        f.db.save(sampleProfile(bookmark.id, u"/home/anna/site"_s, std::nullopt));
        f.db.setMcpEnabled(true);
        f.db.saveSettings(AppSettings());
        f.db.recordConnection(bookmark.id, utc(2024, 3, 5, 14, 7, 9, 250));

        SQLite::Database raw = f.raw();
        // The id must be a blob of 16 bytes in the byte order of RFC 4122, not a text. SQLite's
        // hex() answers in capitals, hence the toUpper on the expected side.
        QCOMPARE(column(raw, "SELECT typeof(id) || ':' || length(id) || ':' || hex(id) FROM bookmark"),
                 QStringList{u"blob:16:"_s + QString::fromLatin1(bookmark.id.toRfc4122().toHex().toUpper())});
        // Dates are UTC text of fixed width with three digits of milliseconds. In this form text
        // order is time order, which is what min(date) and max(date) in the history test count on.
        QCOMPARE(column(raw, "SELECT typeof(createdAt) || ':' || createdAt FROM bookmark"),
                 QStringList{u"text:2024-03-05 14:07:09.250"_s});
        QCOMPARE(column(raw, "SELECT typeof(isFavorite) || ':' || isFavorite || ':' || plainHTTP FROM bookmark"),
                 QStringList{u"integer:1:0"_s});
        QCOMPARE(column(raw, "SELECT kind || ':' || authMethod || ':' || verification || ':' || existingFilePolicy "
                             "|| ':' || hiddenFilePolicy FROM bookmark"),
                 QStringList{u"webdav:password:checksum:ask:ask"_s});
        // Joining a NULL with || makes the whole result NULL, so the optional columns are asked
        // for their typeof, which is the text null, and not for their value. The low priority is
        // stored as the integer -1.
        QCOMPARE(column(raw, "SELECT typeof(priority) || ':' || priority || ':' || direction || ':' || state || ':' "
                             "|| typeof(errorMessage) || ':' || typeof(finishedAt) || ':' || typeof(sourceSize) FROM "
                             "transfer"),
                 QStringList{u"integer:-1:upload:pending:null:null:null"_s});
        QCOMPARE(column(raw, "SELECT typeof(bookmarkID) FROM transfer"), QStringList{u"blob"_s});
        // The expected text is the exact stored form: slashes inside the JSON list are written as
        // \/, and the backslash is doubled here only for the C++ literal. An empty right to hidden
        // files reads 0.
        QCOMPARE(column(raw, "SELECT localFolders || '|' || access || '|' || allowHidden FROM mcpGrant"),
                 QStringList{u"[\"\\/home\\/anna\\/a b\",\"x\"]|read|0"_s});
        QCOMPARE(column(raw, "SELECT typeof(lastChecked) || ':' || mode FROM syncProfile"),
                 QStringList{u"null:twoWay"_s});
        QCOMPARE(column(raw, "SELECT date FROM history"), QStringList{u"2024-03-05 14:07:09.250"_s});
        // The setting table also holds the row app by now, so the query has to pick its row by
        // key.
        QCOMPARE(column(raw, "SELECT key || '=' || value FROM setting WHERE key = 'mcpEnabled'"),
                 QStringList{u"mcpEnabled=1"_s});
        // The settings are one row of compact JSON. The missing blanks and line breaks are checked
        // apart from the content, which is then parsed back and compared as a record.
        const QStringList app = column(raw, "SELECT value FROM setting WHERE key = 'app'");
        QCOMPARE(app.size(), 1);
        QVERIFY(!app.first().contains(u' ') && !app.first().contains(u'\n'));
        QCOMPARE(settingsFromJsonText(app.first()), AppSettings());
        f.db.setMcpEnabled(false);
        QCOMPARE(f.rawColumn("SELECT value FROM setting WHERE key = 'mcpEnabled'"), QStringList{u"0"_s});
    }

    // Rows the helper or an older version may have written in the other accepted forms.
    void readsTheOtherAcceptedForms_data()
    {
        QTest::addColumn<QString>("idValue");
        QTest::addColumn<QString>("createdAtValue");
        QTest::addColumn<QDateTime>("createdAt");
        // The number counts seconds since 1970 in UTC: 1709647629 is 19787 days and 50829 seconds,
        // which is 5 March 2024, 14:07:09. The id is the bookmark's own, only as text in lower
        // case, so it must decode to the same value.
        QTest::newRow("text id, integer seconds") << u"'6f1c1e0a-3b5d-4c8e-9a7f-2d4b6c8e0f12'"_s << u"1709647629"_s
                                                  << utc(2024, 3, 5, 14, 7, 9);
        // NULL in the id column is a marker of this table for leaving the stored id alone; it
        // never reaches the SQL. The fraction .25 must arrive as 250 ms.
        QTest::newRow("real seconds") << u"NULL"_s << u"1709647629.25"_s << utc(2024, 3, 5, 14, 7, 9, 250);
        // The offset has to be applied: 16:07:09.250 at +02:00 is 14:07:09.250 in UTC. Ignoring it
        // would give a time two hours late.
        QTest::newRow("ISO text with zone") << u"NULL"_s << u"'2024-03-05T16:07:09.250+02:00'"_s
                                            << utc(2024, 3, 5, 14, 7, 9, 250);
        QTest::newRow("text without milliseconds") << u"NULL"_s << u"'2024-03-05 14:07:09'"_s
                                                   << utc(2024, 3, 5, 14, 7, 9);
        // Seconds that are absent count as zero.
        QTest::newRow("text to the minute") << u"NULL"_s << u"'2024-03-05 14:07'"_s << utc(2024, 3, 5, 14, 7, 0);
    }
    void readsTheOtherAcceptedForms()
    {
        QFETCH(QString, idValue);
        QFETCH(QString, createdAtValue);
        QFETCH(QDateTime, createdAt);
        FileDatabase f;
        const Bookmark bookmark = sampleBookmark(u"Planted"_s, QUuid::fromString(u"6F1C1E0A-3B5D-4C8E-9A7F-2D4B6C8E0F12"_s));
        f.db.save(bookmark);
        {
            // The raw connection is confined to this block and closed before db reads the row.
            SQLite::Database raw = f.raw();
            // Both values come from the test table as finished SQL literals, quotation marks
            // included, and are put into the statement as they are. No WHERE is needed, since the
            // table has one row.
            const std::string setId = idValue == u"NULL"_s ? std::string() : ", id = " + idValue.toStdString();
            raw.exec("UPDATE bookmark SET createdAt = " + createdAtValue.toStdString() + setId);
        }
        // Only the date may differ from what was saved; the comparison of whole records also
        // proves that the replanted id was understood.
        Bookmark expected = bookmark;
        expected.createdAt = createdAt;
        QCOMPARE(f.db.bookmarks(), QList<Bookmark>{expected});
    }

    void rowsThatDoNotFitTheirRecordFailTheRead_data()
    {
        QTest::addColumn<QString>("damage");
        QTest::addColumn<QString>("table");
        // The damages marked bookmark cover an unknown word, a blob of the wrong length, text that
        // is no date and text where a number belongs. The second column names the table the error
        // must report, and also selects the read to try.
        QTest::newRow("unknown kind") << u"UPDATE bookmark SET kind = 'gopher'"_s << u"bookmark"_s;
        QTest::newRow("id of three bytes") << u"UPDATE bookmark SET id = x'010203'"_s << u"bookmark"_s;
        QTest::newRow("unreadable date") << u"UPDATE bookmark SET createdAt = 'gestern'"_s << u"bookmark"_s;
        QTest::newRow("Boolean as text") << u"UPDATE bookmark SET isFavorite = 'ja'"_s << u"bookmark"_s;
        QTest::newRow("unknown state") << u"UPDATE transfer SET state = 'exploded'"_s << u"transfer"_s;
        QTest::newRow("unknown priority") << u"UPDATE transfer SET priority = 2"_s << u"transfer"_s;
        QTest::newRow("unknown access") << u"UPDATE mcpGrant SET access = 'all'"_s << u"mcpGrant"_s;
        QTest::newRow("folders not a list") << u"UPDATE mcpGrant SET localFolders = '/home'"_s << u"mcpGrant"_s;
        QTest::newRow("history date unreadable") << u"UPDATE history SET date = 'soon'"_s << u"history"_s;
        QTest::newRow("port as a word") << u"UPDATE knownHost SET port = 'zwei'"_s << u"knownHost"_s;
    }
    void rowsThatDoNotFitTheirRecordFailTheRead()
    {
        QFETCH(QString, damage);
        QFETCH(QString, table);
        FileDatabase f;
        const Bookmark first = sampleBookmark(u"A"_s);
        const Bookmark second = sampleBookmark(u"B"_s);
        // Two sets of rows are stored and only the first is damaged, so for these tables a good
        // row stands beside the bad one. The read must still fail as a whole instead of quietly
        // leaving the bad row out.
        for (const Bookmark& b : {first, second}) {
            f.db.save(b);
            f.db.saveTransfer(sampleTransfer(b.id, b.createdAt));
            f.db.save(McpGrant{b.id, McpAccess::read, QString(), {}, false});
            f.db.recordConnection(b.id, b.createdAt);
        }
        f.db.trust(KnownHost{u"h"_s, 22, u"ssh-ed25519"_s, u"SHA256:x"_s, first.createdAt});
        {
            SQLite::Database raw = f.raw();
            // The lowest rowid picks the row inserted first. SQLite leaves foreign keys unenforced
            // on a new connection by default, so this one can change a bookmark's id although
            // other rows still refer to it.
            SQLite::Statement statement(raw, damage.toStdString() + " WHERE rowid = (SELECT MIN(rowid) FROM "
                                                 + table.toStdString() + ")");
            statement.exec();
        }
        // The history has no read of its own here; it is reached through recentBookmarks, which
        // returns bookmarks. The error must nevertheless name history, the table that holds the
        // bad date.
        std::function<void()> read;
        if (table == u"bookmark"_s)
            read = [&] { f.db.bookmarks(); };
        else if (table == u"transfer"_s)
            read = [&] { f.db.allTransfers(); };
        else if (table == u"mcpGrant"_s)
            read = [&] { f.db.mcpGrants(); };
        else if (table == u"history"_s)
            read = [&] { f.db.recentBookmarks(8); };
        else
            read = [&] { f.db.allKnownHosts(); };
        const auto error = thrownBy<RecordCodingError>(read);
        QVERIFY(error);
        QCOMPARE(error->table(), table);
    }

    void refusesToWriteAnInvalidDate()
    {
        FileDatabase f;
        // A default QDateTime is invalid and has no stored form. The write must throw before a row
        // exists, which the count taken through the raw connection confirms.
        TransferRecord record = sampleTransfer(QUuid::createUuid(), QDateTime());
        QVERIFY(thrownBy<RecordCodingError>([&] { f.db.saveTransfer(record); }));
        QCOMPARE(f.rawColumn("SELECT count(*) FROM transfer"), QStringList{u"0"_s});
        QVERIFY(f.db.allTransfers().isEmpty());
    }

    // ---------------------------------------------------------------------------------------
    // Bookmarks and history

    void savingAgainUpdatesInPlace()
    {
        PemoDatabase db;
        Bookmark bookmark = sampleBookmark(u"Erst"_s);
        db.save(bookmark);
        // A connection, a profile and a grant are tied to the bookmark before it is saved again.
        // They would be lost if the second save replaced the row rather than updated it.
        db.recordConnection(bookmark.id, utc(2024, 1, 1, 8, 0, 0));
        db.save(sampleProfile(bookmark.id, u"/a"_s, std::nullopt));
        db.save(McpGrant{bookmark.id, McpAccess::read, QString(), {}, false});
        bookmark.name = u"Zweit"_s;
        bookmark.port = 2200;
        db.save(bookmark);
        QCOMPARE(db.bookmarks(), QList<Bookmark>{bookmark});
        // No delete and re-insert: the cascades did not fire.
        QCOMPARE(db.recentBookmarks(8).size(), 1);
        QCOMPARE(db.syncProfiles().size(), 1);
        QCOMPARE(db.mcpGrants().size(), 1);
    }

    void deletingABookmarkLeavesOnlyItsTransfers()
    {
        FileDatabase f;
        const Bookmark doomed = sampleBookmark(u"Weg"_s);
        const Bookmark kept = sampleBookmark(u"Bleibt"_s);
        // Both bookmarks get one row in each dependent table, so the test can see what goes with
        // the deleted one and what must stay with the other.
        for (const Bookmark& b : {doomed, kept}) {
            f.db.save(b);
            f.db.recordConnection(b.id, b.createdAt);
            f.db.save(sampleProfile(b.id, u"/home/anna/"_s + b.name, std::nullopt));
            f.db.save(McpGrant{b.id, McpAccess::write, QString(), {}, true});
            f.db.saveTransfer(sampleTransfer(b.id, b.createdAt));
        }
        f.db.deleteBookmark(doomed.id);
        QCOMPARE(f.db.bookmarks(), QList<Bookmark>{kept});
        const QString doomedHex = QString::fromLatin1(doomed.id.toRfc4122().toHex().toUpper());
        // Two counts are needed: none left for the deleted bookmark, and one in the whole table.
        // The first alone would also hold if the deletion had emptied the table.
        for (const char* table : {"history", "syncProfile"}) {
            QCOMPARE(f.rawColumn(std::string("SELECT count(*) FROM ") + table + " WHERE hex(bookmarkID) = '"
                                 + doomedHex.toStdString() + "'"),
                     QStringList{u"0"_s});
            QCOMPARE(f.rawColumn(std::string("SELECT count(*) FROM ") + table), QStringList{u"1"_s});
        }
        QCOMPARE(f.db.mcpGrant(doomed.id), std::nullopt);
        QVERIFY(f.db.mcpGrant(kept.id));
        // Both transfers are still there, including the one whose bookmark is gone.
        QCOMPARE(f.db.allTransfers().size(), 2);
    }

    void deletingMissingRowsIsNoError()
    {
        PemoDatabase db;
        // The calls stand without a thrownBy, so an exception from any of them fails the test.
        db.deleteBookmark(QUuid::createUuid());
        db.deleteSyncProfile(QUuid::createUuid());
        db.deleteTransfer(QUuid::createUuid());
        db.forget(u"nowhere.example"_s, 22);
        QVERIFY(db.bookmarks().isEmpty());
    }

    void rowsOfUnknownBookmarksAreRefused()
    {
        FileDatabase f;
        const QUuid stranger = QUuid::createUuid();
        // Kept as functions so that one loop can demand the same error from all three. They
        // capture by reference and run while f and stranger are still alive.
        const std::vector<std::function<void()>> writes{
            [&] { f.db.recordConnection(stranger, utc(2024, 1, 1, 0, 0, 0)); },
            [&] { f.db.save(sampleProfile(stranger, u"/a"_s, std::nullopt)); },
            [&] { f.db.save(McpGrant{stranger, McpAccess::read, QString(), {}, false}); },
        };
        for (const auto& write : writes) {
            const auto error = thrownBy<DatabaseError>(write);
            QVERIFY(error);
            // The primary code is the low byte of the extended one: 787 for a foreign key is 3 *
            // 256 + 19, and 19 is SQLITE_CONSTRAINT. The extended code shows that the missing
            // bookmark was the cause, not some other constraint.
            QCOMPARE(error->resultCode(), SQLITE_CONSTRAINT);
            QCOMPARE(error->extendedResultCode(), SQLITE_CONSTRAINT_FOREIGNKEY);
        }
        // One sum over the three tables is enough: it is 0 only if none of the refused writes left
        // a row.
        QCOMPARE(f.rawColumn("SELECT (SELECT count(*) FROM history) + (SELECT count(*) FROM syncProfile) + "
                             "(SELECT count(*) FROM mcpGrant)"),
                 QStringList{u"0"_s});
        // Transfers have no such tie.
        f.db.saveTransfer(sampleTransfer(stranger, utc(2024, 1, 1, 0, 0, 0)));
        QCOMPARE(f.db.allTransfers().size(), 1);

        // A refused write leaves nothing behind: the same writes for a stored bookmark succeed
        // at once.
        const Bookmark known = sampleBookmark(u"Known"_s);
        f.db.save(known);
        f.db.recordConnection(known.id, utc(2024, 1, 1, 0, 0, 0));
        f.db.save(sampleProfile(known.id, u"/a"_s, std::nullopt));
        f.db.save(McpGrant{known.id, McpAccess::read, QString(), {}, false});
        QCOMPARE(f.rawColumn("SELECT (SELECT count(*) FROM history) + (SELECT count(*) FROM syncProfile) + "
                             "(SELECT count(*) FROM mcpGrant)"),
                 QStringList{u"3"_s});
    }

    void historyKeepsThe200Latest()
    {
        FileDatabase f;
        const Bookmark bookmark = sampleBookmark(u"Oft"_s);
        f.db.save(bookmark);
        const QDateTime start = utc(2024, 1, 1, 0, 0, 0);
        // Exactly 200 connections, at 1 to 200 seconds past midnight, fill the history to its
        // limit without a trim. The earliest is therefore still 00:00:01.
        for (int i = 1; i <= 200; ++i)
            f.db.recordConnection(bookmark.id, start.addSecs(i));
        QCOMPARE(f.rawColumn("SELECT count(*) || ' ' || min(date) FROM history"),
                 QStringList{u"200 2024-01-01 00:00:01.000"_s});
        // The trim goes by date, not by insertion: an older moment recorded last goes at once.
        f.db.recordConnection(bookmark.id, start);
        QCOMPARE(f.rawColumn("SELECT count(*) || ' ' || min(date) FROM history"),
                 QStringList{u"200 2024-01-01 00:00:01.000"_s});
        // Second 201 is 00:03:21. It makes 201 rows, so the earliest, 00:00:01, is dropped and
        // 00:00:02 becomes the new minimum.
        f.db.recordConnection(bookmark.id, start.addSecs(201));
        QCOMPARE(f.rawColumn("SELECT count(*) || ' ' || min(date) || ' ' || max(date) FROM history"),
                 QStringList{u"200 2024-01-01 00:00:02.000 2024-01-01 00:03:21.000"_s});
        // Clearing the history removes the connections but not the bookmark they belong to.
        f.db.clearHistory();
        QVERIFY(f.db.recentBookmarks(8).isEmpty());
        QCOMPARE(f.db.bookmarks().size(), 1);
    }

    void recentBookmarksNewestFirstEachOnce()
    {
        PemoDatabase db;
        QList<Bookmark> all;
        for (int i = 0; i < 10; ++i) {
            all.append(sampleBookmark(u"B"_s + QString::number(i)));
            db.save(all.last());
        }
        const QDateTime start = utc(2024, 6, 1, 12, 0, 0);
        // Bookmark i is last used at start + i hours; each also has older connections.
        for (int i = 0; i < 10; ++i) {
            db.recordConnection(all[i].id, start.addSecs(i * 3600));
            // The older connection is recorded after the newer one, so an answer that went by
            // insertion and not by date would report the wrong lastUsed. It also gives each
            // bookmark two rows, which must fold into one entry.
            db.recordConnection(all[i].id, start.addDays(-1).addSecs(i));
        }
        const QList<RecentBookmark> recent = db.recentBookmarks(8);
        QCOMPARE(recent.size(), 8);
        for (int k = 0; k < 8; ++k) {
            // For k = 0 this is bookmark 9, last used at 21:00; for k = 7 it is bookmark 2 at
            // 14:00. Bookmarks 0 and 1 fall outside the limit of 8.
            QCOMPARE(recent[k].bookmark, all[9 - k]);
            QCOMPARE(recent[k].lastUsed, start.addSecs((9 - k) * 3600));
        }
        QVERIFY(db.recentBookmarks(0).isEmpty());
        // SQLite takes a negative LIMIT as no limit at all, so a count passed on unchecked would
        // bring back all ten.
        QVERIFY(db.recentBookmarks(-1).isEmpty());
    }

    void bookmarksInTheLocalesOrder_data()
    {
        QTest::addColumn<QLocale>("locale");
        QTest::newRow("German") << QLocale(QLocale::German, QLocale::Germany);
        QTest::newRow("English") << QLocale(QLocale::English, QLocale::UnitedStates);
    }
    void bookmarksInTheLocalesOrder()
    {
        QFETCH(QLocale, locale);
        // Must stay alive until bookmarks() has been called, because the names are compared by the
        // default locale in force.
        LocaleScope scope(locale);
        PemoDatabase db;
        for (const QString& name : {u"beta"_s, u"Alpha"_s, u"Äpfel"_s, u"zeta"_s, u"Zebra"_s})
            db.save(sampleBookmark(name));
        QStringList names;
        for (const Bookmark& bookmark : db.bookmarks())
            names.append(bookmark.name);
        // Sorting by bytes would give Alpha, Zebra, beta, zeta, Äpfel. Here Ä sorts with A, and
        // case does not separate the words: Zebra precedes zeta because b comes before t.
        QCOMPARE(names, (QStringList{u"Alpha"_s, u"Äpfel"_s, u"beta"_s, u"Zebra"_s, u"zeta"_s}));
    }

    void syncProfilesInBinaryOrder()
    {
        PemoDatabase db;
        const Bookmark bookmark = sampleBookmark(u"S"_s);
        db.save(bookmark);
        for (const QString& path : {u"/home/b"_s, u"/home/Z"_s, u"/home/a"_s, u"/home/Ä"_s})
            db.save(sampleProfile(bookmark.id, path, std::nullopt));
        QStringList paths;
        for (const SyncProfile& profile : db.syncProfiles())
            paths.append(profile.localPath);
        // Paths go by the bytes of their UTF-8 text, whatever the locale: Z is 5A, a is 61, b is
        // 62 and Ä begins with C3.
        QCOMPARE(paths, (QStringList{u"/home/Z"_s, u"/home/a"_s, u"/home/b"_s, u"/home/Ä"_s}));

        // Any mode text is kept as given; a later check rewrites the row.
        SyncProfile odd = sampleProfile(bookmark.id, u"/odd"_s, std::nullopt);
        odd.mode = u"mirror"_s;
        db.save(odd);
        odd.lastChecked = utc(2024, 7, 1, 1, 2, 3, 4);
        db.save(odd);
        // The first profile is the one for /home/Z. Five rows less one leaves four, and /odd comes
        // last because o sorts after the h of /home.
        db.deleteSyncProfile(db.syncProfiles().first().id);
        const QList<SyncProfile> left = db.syncProfiles();
        QCOMPARE(left.size(), 4);
        QCOMPARE(left.last(), odd);
    }

    // The time of a check goes into a stored watch alone; a watch not stored gets no row.
    void theTimeOfACheckGoesIntoAStoredWatchAlone()
    {
        PemoDatabase db;
        const Bookmark bookmark = sampleBookmark(u"S"_s);
        db.save(bookmark);
        SyncProfile profile = sampleProfile(bookmark.id, u"/home/a"_s, std::nullopt);
        db.save(profile);
        // Only the local copy changes here; the comparison below then shows that setLastChecked
        // wrote the time and left the other columns alone.
        profile.lastChecked = utc(2024, 7, 1, 1, 2, 3, 4);
        QVERIFY(db.setLastChecked(profile.id, *profile.lastChecked));
        QCOMPARE(db.syncProfiles(), QList<SyncProfile>{profile});
        // The return value tells whether a row was found. For an unknown id it is false, with no
        // exception, and the stored list is unchanged.
        QVERIFY(!db.setLastChecked(QUuid::createUuid(), *profile.lastChecked));
        QCOMPARE(db.syncProfiles(), QList<SyncProfile>{profile});
    }

    void transfersOldestFirst()
    {
        PemoDatabase db;
        const QUuid bookmark = QUuid::createUuid();
        // The later record is saved first and the two lie 1 ms apart across midnight, so only
        // sorting by creation time to the millisecond gives the expected order.
        const TransferRecord later = sampleTransfer(bookmark, utc(2024, 1, 2, 0, 0, 0), u"later"_s);
        const TransferRecord earlier = sampleTransfer(bookmark, utc(2024, 1, 1, 23, 59, 59, 999), u"earlier"_s);
        db.saveTransfer(later);
        db.saveTransfer(earlier);
        QCOMPARE(db.allTransfers(), (QList<TransferRecord>{earlier, later}));
        TransferRecord done = later;
        done.state = TransferState::completed;
        done.transferredBytes = done.totalBytes;
        done.finishedAt = utc(2024, 1, 2, 0, 1, 0);
        // The same rows are now handled through the TransferStore interface. Saving a finished
        // record again updates its row, and its place in the list stays, since createdAt has not
        // changed.
        TransferStore& store = db;
        store.saveTransfer(done);
        QCOMPARE(store.allTransfers(), (QList<TransferRecord>{earlier, done}));
        store.deleteTransfer(earlier.id);
        QCOMPARE(store.allTransfers(), QList<TransferRecord>{done});
    }

    // ---------------------------------------------------------------------------------------
    // Known hosts

    void knownHostsByLowerCasedHostAndPort()
    {
        FileDatabase f;
        KnownHostsStore& store = f.db;
        const QString fingerprint = u"SHA256:47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU"_s;
        store.trust(KnownHost{u"FileServer"_s, 22, u"ssh-ed25519"_s, fingerprint, utc(2024, 1, 1, 0, 0, 0)});
        // Lower-casing happens on writing, as the raw row shows. The lookups below use other
        // spellings and must find the same row, so the host is folded there too.
        QCOMPARE(f.rawColumn("SELECT host FROM knownHost"), QStringList{u"fileserver"_s});
        const std::optional<KnownHost> found = store.knownHost(u"FileServer"_s, 22);
        QVERIFY(found);
        QCOMPARE(found->host, u"fileserver"_s);
        QCOMPARE(store.knownHost(u"fileserver"_s, 2222), std::nullopt);
        QCOMPARE(store.verdict(u"FILESERVER"_s, 22, fingerprint), HostKeyVerdict::trusted());
        // The fingerprint is trusted for port 22, but trust does not carry over to another port of
        // the same host.
        QCOMPARE(store.verdict(u"fileserver"_s, 2222, fingerprint), HostKeyVerdict::unknown());

        // Another port is another row; the same host and port replace the old row.
        store.trust(KnownHost{u"fileserver"_s, 2222, u"ssh-rsa"_s, u"SHA256:other"_s, utc(2024, 1, 2, 0, 0, 0)});
        const KnownHost replacement{u"FILESERVER"_s, 22, u"ecdsa-sha2-nistp256"_s, u"SHA256:new"_s,
                                    utc(2024, 1, 3, 0, 0, 0)};
        store.trust(replacement);
        // Port 22 has been replaced and port 2222 added, which makes two rows and not three.
        QCOMPARE(store.allKnownHosts().size(), 2);
        // The verdict carries the fingerprint that is stored now, SHA256:new, and not the one that
        // was presented.
        QCOMPARE(store.verdict(u"fileserver"_s, 22, fingerprint), HostKeyVerdict::changed(u"SHA256:new"_s));
        QCOMPARE(store.knownHost(u"fileserver"_s, 22)->addedAt, replacement.addedAt);

        store.trust(KnownHost{u"Alpha.example"_s, 22, u"ssh-ed25519"_s, u"SHA256:a"_s, utc(2024, 1, 4, 0, 0, 0)});
        // The underscore is 5F: it sorts before a small a (61) but after a capital A (41). So
        // _bastion comes first only because the hosts were lower-cased before sorting.
        store.trust(KnownHost{u"_bastion"_s, 22, u"ssh-ed25519"_s, u"SHA256:b"_s, utc(2024, 1, 4, 0, 0, 0)});
        QStringList hosts;
        for (const KnownHost& host : store.allKnownHosts())
            hosts.append(host.host + u":"_s + QString::number(host.port));
        QCOMPARE(hosts, (QStringList{u"_bastion:22"_s, u"alpha.example:22"_s, u"fileserver:22"_s, u"fileserver:2222"_s}));

        // Forgetting also ignores case, and removes the row of the given port alone.
        store.forget(u"FileServer"_s, 22);
        QCOMPARE(store.knownHost(u"fileserver"_s, 22), std::nullopt);
        QVERIFY(store.knownHost(u"fileserver"_s, 2222));
    }

    // ---------------------------------------------------------------------------------------
    // MCP switch, log and the settings

    void mcpSwitch_data()
    {
        QTest::addColumn<QString>("stored"); // raw text planted in the row; empty: no row
        QTest::addColumn<bool>("expected");
        QTest::newRow("no row") << QString() << false;
        QTest::newRow("1") << u"1"_s << true;
        QTest::newRow("0") << u"0"_s << false;
        // Only the exact text 1 turns the switch on. Anything else reads as off, even words or
        // spacings that a lenient parser would take for yes.
        QTest::newRow("the word true") << u"true"_s << false;
        QTest::newRow("1 after a blank") << u" 1"_s << false;
        QTest::newRow("1 before a line break") << u"1\n"_s << false;
    }
    void mcpSwitch()
    {
        QFETCH(QString, stored);
        QFETCH(bool, expected);
        FileDatabase f;
        // A null string stands for no row; otherwise the text is planted exactly as given, past
        // setMcpEnabled.
        if (!stored.isNull()) {
            SQLite::Database raw = f.raw();
            SQLite::Statement insert(raw, "INSERT INTO setting VALUES ('mcpEnabled', ?)");
            insert.bind(1, stored.toStdString());
            insert.exec();
        }
        QCOMPARE(f.db.mcpEnabled(), expected);
        // Switching to the opposite has to work from any starting point: it creates the row where
        // none exists and overwrites text such as true, which had read as off.
        f.db.setMcpEnabled(!expected);
        QCOMPARE(f.db.mcpEnabled(), !expected);
    }

    void settingsFallBackToTheDefaults_data()
    {
        QTest::addColumn<QString>("stored"); // empty: no row
        QTest::newRow("no row") << QString();
        // An empty string is not null, so this row is planted with empty text, unlike the one
        // above.
        QTest::newRow("empty text") << u""_s;
        QTest::newRow("not JSON") << u"{"_s;
        // The text lacks telemetryConsent. The members it does have are not merged with the
        // defaults: the whole text is given up.
        QTest::newRow("one member missing")
            << u"{\"showHiddenFiles\":true,\"singlePaneMode\":true,\"defaultConcurrentTransfers\":5,"
               "\"editor\":\"vsCode\",\"hideFromScreenCapture\":true,\"protectCredentialDialogs\":false,"
               "\"confirmDeletes\":false}"_s;
    }
    void settingsFallBackToTheDefaults()
    {
        QFETCH(QString, stored);
        FileDatabase f;
        if (!stored.isNull()) {
            SQLite::Database raw = f.raw();
            SQLite::Statement insert(raw, "INSERT INTO setting VALUES ('app', ?)");
            insert.bind(1, stored.toStdString());
            insert.exec();
        }
        QCOMPARE(f.db.loadSettings(), AppSettings());
        // Unreadable text must not block later saves; the new settings replace it and are read
        // back in full.
        AppSettings changed;
        changed.telemetryConsent = true;
        f.db.saveSettings(changed);
        QCOMPARE(f.db.loadSettings(), changed);
    }

    void mcpLogKeepsIdsWithin1000OfTheLargest()
    {
        PemoDatabase db;
        // Entry n gets id n in the fresh log. Number 1001 pushes the first one out, which leaves
        // ids 2 to 1001, that is 1000 rows.
        for (int n = 1; n <= 1001; ++n)
            db.appendMcpLog(sampleLogEntry(n));
        const QList<McpLogEntry> all = db.mcpLog(5000);
        QCOMPARE(all.size(), 1000);
        QCOMPARE(all.first().id, 1001);
        QCOMPARE(all.last().id, 2);

        QList<qint64> largest;
        // The 50 ids run from 1001 down to 952, since the log is read newest first.
        for (qint64 id = 1001; id > 951; --id)
            largest.append(id);
        const QList<McpLogEntry> page = db.mcpLog(50);
        QCOMPARE(idsOf(page), largest);
        McpLogEntry expected = sampleLogEntry(1001);
        expected.id = 1001;
        QCOMPARE(page.first(), expected);

        db.clearMcpLog();
        QVERIFY(db.mcpLog(50).isEmpty());
        db.appendMcpLog(sampleLogEntry(1));
        // Numbering goes on after a clearing: the next id is 1002, not 1. An id once given out is
        // not used for another entry.
        QCOMPARE(idsOf(db.mcpLog(50)), QList<qint64>{1002});
        QVERIFY(db.mcpLog(0).isEmpty());
    }

    // ---------------------------------------------------------------------------------------
    // Locks and concurrent callers

    void lockedFileFailsTheOperationAndChangesNothing()
    {
        FileDatabase f;
        // Both stored values differ from what a failed read answers, so the fallbacks below can be
        // told from the real content.
        f.db.setMcpEnabled(true);
        AppSettings settings;
        settings.singlePaneMode = true;
        f.db.saveSettings(settings);
        SQLite::Database locker = f.raw();
        // The lock is held by a connection of its own and keeps out readers as well as writers
        // until the ROLLBACK.
        locker.exec("BEGIN EXCLUSIVE");
        QElapsedTimer timer;
        timer.start();
        const auto error = thrownBy<DatabaseError>(
            [&] { f.db.saveTransfer(sampleTransfer(QUuid::createUuid(), utc(2024, 1, 1, 0, 0, 0))); });
        QVERIFY(error);
        QCOMPARE(error->resultCode(), SQLITE_BUSY);
        // The write must have kept trying for at least 4.5 seconds before it reported SQLITE_BUSY;
        // giving up at once would also throw, but too early.
        QVERIFY2(timer.elapsed() >= 4500, qPrintable(QString::number(timer.elapsed())));
        // The two reads that never throw answer their fallbacks.
        QCOMPARE(f.db.mcpEnabled(), false);
        QCOMPARE(f.db.loadSettings(), AppSettings());
        locker.exec("ROLLBACK");
        QVERIFY(f.db.allTransfers().isEmpty());
        QVERIFY(f.db.mcpEnabled());
        QCOMPARE(f.db.loadSettings(), settings);
    }

    void waitsForAShortLockOfAnotherProcess()
    {
        FileDatabase f;
        SQLite::Database locker = f.raw();
        locker.exec("BEGIN EXCLUSIVE");
        // The lock lasts half a second, far below the 4.5 seconds the test before this one demands
        // as a minimum wait. From here until the join only this thread uses locker.
        std::thread release([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            locker.exec("ROLLBACK");
        });
        const TransferRecord record = sampleTransfer(QUuid::createUuid(), utc(2024, 1, 1, 0, 0, 0));
        f.db.saveTransfer(record);
        // Joined before the result is read and before locker, which the thread holds by reference,
        // goes out of scope.
        release.join();
        QCOMPARE(f.db.allTransfers(), QList<TransferRecord>{record});
    }

    void concurrentWritersLoseNothing()
    {
        FileDatabase f;
        const Bookmark bookmark = sampleBookmark(u"Parallel"_s);
        f.db.save(bookmark);
        constexpr int writers = 4;
        constexpr int perWriter = 60;
        // Sized in advance, with one list per writer, so no two threads touch the same list and
        // the vector never moves. The lists need no lock as long as they are read only after the
        // joins.
        std::vector<QList<TransferRecord>> written(writers);
        // An exception that leaves a std::thread ends the whole process. Each thread therefore
        // catches its own and adds to this counter, which is atomic because several may do so at
        // once.
        std::atomic<int> failures{0};
        std::vector<std::thread> threads;
        for (int w = 0; w < writers; ++w) {
            threads.emplace_back([&, w] {
                try {
                    for (int i = 0; i < perWriter; ++i) {
                        // The creation times do not overlap between writers: writer 1 uses
                        // milliseconds 100000 to 100059, writer 2 starts at 200000.
                        TransferRecord record = sampleTransfer(
                            bookmark.id, utc(2024, 1, 1, 0, 0, 0).addMSecs(w * 100000 + i),
                            u"w%1-%2"_s.arg(w).arg(i));
                        f.db.saveTransfer(record);
                        record.transferredBytes = 1024;
                        record.state = TransferState::running;
                        // The second save has the same id and must update the row the first one
                        // made. So 480 saves leave 240 rows, and the final state is the one kept
                        // for comparison.
                        f.db.saveTransfer(record);
                        written[w].append(record);
                    }
                } catch (...) {
                    ++failures;
                }
            });
            // Each writer number also gets a thread for the log, so two tables are written at the
            // same time through one PemoDatabase. With the reader that makes nine threads.
            threads.emplace_back([&, w] {
                try {
                    for (int i = 0; i < perWriter; ++i)
                        f.db.appendMcpLog(sampleLogEntry(w * 1000 + i));
                } catch (...) {
                    ++failures;
                }
            });
        }
        // Readers run alongside: the host-key lookup of a handshake and the queue view.
        threads.emplace_back([&] {
            try {
                for (int i = 0; i < 100; ++i) {
                    // No host is stored, so the lookup finds nothing; what matters is that it does
                    // not throw while others write.
                    f.db.knownHost(u"files.example.org"_s, 22);
                    f.db.allTransfers();
                }
            } catch (...) {
                ++failures;
            }
        });
        for (std::thread& thread : threads)
            thread.join();
        QCOMPARE(failures.load(), 0);

        // Compared as sets, so order plays no part. A set would hide duplicates, which is why the
        // number of stored rows is checked separately first.
        QSet<TransferRecord> expected;
        for (const auto& list : written)
            for (const TransferRecord& record : list)
                expected.insert(record);
        const QList<TransferRecord> stored = f.db.allTransfers();
        QCOMPARE(stored.size(), writers * perWriter);
        QCOMPARE(QSet<TransferRecord>(stored.begin(), stored.end()), expected);

        const QList<McpLogEntry> log = f.db.mcpLog(5000);
        QCOMPARE(log.size(), writers * perWriter);
        // The details are distinct because the numbers w * 1000 + i are: 0 to 59, 1000 to 1059 and
        // so on. 240 different ones mean that no entry was lost or written twice.
        QSet<QString> details;
        for (const McpLogEntry& entry : log)
            details.insert(entry.detail);
        QCOMPARE(details.size(), writers * perWriter);
        // With 240 rows and 240 as the largest id, the ids have no gaps. This is also well below
        // 1000, so the trimming of the log took nothing away.
        QCOMPARE(log.first().id, writers * perWriter);
    }
};

// Makes a main() with a QCoreApplication and no display. The generated moc file has to be included
// below because the Q_OBJECT class is declared in this source file and not in a header.
QTEST_GUILESS_MAIN(DatabaseOperationsTests)
#include "DatabaseOperationsTests.moc"
