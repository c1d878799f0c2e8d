// The database file: where it lives, how it is opened, migrated and copied aside, and how
// opening fails without touching the file.

#include <QtTest>

#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <array>
#include <functional>
#include <optional>

#include "Database.hpp"
#include "DatabaseTestSupport.hpp"
#include "L10n.hpp"
#include "PemoError.hpp"
#include "Support/LanguageScope.hpp"

// Runs PemoDatabase against real SQLite files in temporary folders and checks both what it reads
// and what it leaves on disk. The helpers build a file at a chosen schema version through a raw
// SQLite connection, a test then opens it through PemoDatabase, and read-only raw connections or
// byte comparisons inspect the result. The rows written into a fixture and the values expected
// back are gated by the same version numbers, so the two sides have to change together. Tests
// close their own connections before comparing bytes, and state shared by the process, such as
// PEMO_DB and the working folder, is put back after use.
Q_DECLARE_METATYPE(std::optional<QByteArray>)

using namespace pemo;
using namespace pemo::testing;
using namespace Qt::Literals::StringLiterals;

namespace {

const QUuid fixtureBookmarkID = QUuid::fromString(u"6F1C1E0A-3B5D-4C8E-9A7F-2D4B6C8E0F12"_s);
const QUuid fixtureTransferID = QUuid::fromString(u"0A1B2C3D-4E5F-4061-8273-948596A7B8C9"_s);

// Gives the 16 raw bytes of the UUID in RFC 4122 order, not its text form. The fixture rows store
// their ids this way.
QByteArray blob(const QUuid& id) { return id.toRfc4122(); }

// Indexes count from 1, as SQLite parameters do. SQLiteCpp's bind copies the bytes, so the local
// array may go away before the statement runs.
void bindBlob(SQLite::Statement& statement, int index, const QUuid& id)
{
    const QByteArray bytes = blob(id);
    statement.bind(index, bytes.constData(), static_cast<int>(bytes.size()));
}

// Rows as a version that had applied `version` migrations wrote them.
void writeFixtureRows(SQLite::Database& db, int version)
{
    // Names only columns that exist from the first schema version on, so the same statement works
    // for each fixture. Columns added by later migrations are filled by the updates below.
    SQLite::Statement bookmark(db, "INSERT INTO bookmark (id, name, kind, host, port, username, authMethod, "
                                   "privateKeyPath, remoteStartPath, localStartPath, colorHex, symbol, notes, "
                                   "isFavorite, maxConcurrentTransfers, createdAt) VALUES (?, 'Fixture', 'sftp', "
                                   "'files.example.org', 2222, 'anna', 'privateKey', '/home/anna/.ssh/id_ed25519', "
                                   "'/srv', '/home/anna', '#FF8800', 'server.rack', 'Notiz', 1, 3, "
                                   "'2023-01-02 03:04:05.678')");
    bindBlob(bookmark, 1, fixtureBookmarkID);
    bookmark.exec();
    // Each version check guards columns that do not exist in older schemas; without it the
    // statement would fail to prepare. The values differ from the defaults expected for older
    // files, so a migration that reset existing data would be noticed.
    if (version >= 2)
        db.exec("UPDATE bookmark SET region = 'eu-central-1', plainHTTP = 1, allowInvalidCertificate = 1, "
                "agentForwarding = 1");
    if (version >= 3)
        db.exec("UPDATE bookmark SET verification = 'full'");
    if (version >= 4)
        db.exec("UPDATE bookmark SET existingFilePolicy = 'newer'");
    if (version >= 6)
        db.exec("UPDATE bookmark SET hiddenFilePolicy = 'skip'");

    // The history row gets a random id because no test compares it. Its date, down to the
    // milliseconds, is what the recent bookmarks are checked against.
    SQLite::Statement history(db, "INSERT INTO history (id, bookmarkID, date) VALUES (?, ?, '2023-02-03 04:05:06.789')");
    bindBlob(history, 1, QUuid::createUuid());
    bindBlob(history, 2, fixtureBookmarkID);
    history.exec();

    // The stored priority -1 has to read back as TransferPriority::low, and the NULL finishedAt as
    // an empty optional; see expectedFixtureTransfer.
    SQLite::Statement transfer(db, "INSERT INTO transfer (id, bookmarkID, direction, localPath, remotePath, "
                                   "totalBytes, transferredBytes, state, priority, errorMessage, createdAt, "
                                   "finishedAt) VALUES (?, ?, 'download', '/home/anna/a.txt', '/srv/a.txt', 100, "
                                   "40, 'paused', -1, 'Abgebrochen', '2023-03-04 05:06:07.000', NULL)");
    bindBlob(transfer, 1, fixtureTransferID);
    bindBlob(transfer, 2, fixtureBookmarkID);
    transfer.exec();
    if (version >= 3)
        db.exec("UPDATE transfer SET sourceSize = 100, sourceModified = '2023-03-01 00:00:00.500'");
    if (version >= 7)
        db.exec("UPDATE transfer SET neverReplace = 1");

    // Inserts without a column list, so the values have to match the table's columns in number and
    // order at whatever version the fixture has. A migration that adds a column to knownHost needs
    // a change here.
    db.exec("INSERT INTO knownHost VALUES ('files.example.org', 2222, 'ssh-ed25519', "
            "'SHA256:47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU', '2023-01-02 03:04:06.000')");
    db.exec("INSERT INTO setting VALUES ('mcpEnabled', '1')");

    if (version >= 2) {
        // Also bound to the column order of the table. The second blob ties the profile to the
        // fixture bookmark.
        SQLite::Statement profile(db, "INSERT INTO syncProfile VALUES (?, ?, '/home/anna/site', '/srv/site', "
                                      "'upload', 1, 15, NULL)");
        bindBlob(profile, 1, QUuid::createUuid());
        bindBlob(profile, 2, fixtureBookmarkID);
        profile.exec();
    }
    if (version >= 5) {
        // The folder list is JSON with escaped slashes: the column holds ["\/home\/anna"]. Reading
        // the grant back has to yield /home/anna, so the text must be parsed as JSON and not
        // merely cut apart.
        SQLite::Statement grant(db, "INSERT INTO mcpGrant VALUES (?, 'read', '/srv', '[\"\\/home\\/anna\"]', 0)");
        bindBlob(grant, 1, fixtureBookmarkID);
        grant.exec();
        db.exec("INSERT INTO mcpLog (date, tool, bookmark, detail, success, message) VALUES "
                "('2023-04-05 06:07:08.000', 'ls', 'Fixture', '/srv', 1, 'ok')");
    }
}

// The counterpart of writeFixtureRows: a field holds the fixture value if its column existed at
// that version, otherwise the default that the migration gives old rows. For version 3 that means
// region eu-central-1 and full verification, but ask for both file policies. The values are
// positional, so their order has to follow the members of Bookmark.
Bookmark expectedFixtureBookmark(int version)
{
    return Bookmark{fixtureBookmarkID,
                    u"Fixture"_s,
                    ProtocolKind::sftp,
                    u"files.example.org"_s,
                    2222,
                    u"anna"_s,
                    AuthMethod::privateKey,
                    u"/home/anna/.ssh/id_ed25519"_s,
                    u"/srv"_s,
                    u"/home/anna"_s,
                    u"#FF8800"_s,
                    u"server.rack"_s,
                    u"Notiz"_s,
                    true,
                    3,
                    utc(2023, 1, 2, 3, 4, 5, 678),
                    version >= 2 ? u"eu-central-1"_s : QString(),
                    version >= 2,
                    version >= 2,
                    version >= 2,
                    version >= 3 ? TransferVerification::full : TransferVerification::checksum,
                    version >= 4 ? ExistingFilePolicy::newer : ExistingFilePolicy::ask,
                    version >= 6 ? HiddenFilePolicy::skip : HiddenFilePolicy::ask};
}

// Follows the same rule for the transfer row. At version 2 the source size and date are empty, at
// version 3 they are 100 and the date with its 500 milliseconds, and neverReplace turns true only
// at version 7.
TransferRecord expectedFixtureTransfer(int version)
{
    TransferRecord record{fixtureTransferID,
                          fixtureBookmarkID,
                          TransferDirection::download,
                          u"/home/anna/a.txt"_s,
                          u"/srv/a.txt"_s,
                          100,
                          40,
                          TransferState::paused,
                          TransferPriority::low,
                          u"Abgebrochen"_s,
                          utc(2023, 3, 4, 5, 6, 7),
                          std::nullopt,
                          version >= 3 ? std::optional<qint64>(100) : std::nullopt,
                          version >= 3 ? std::optional<QDateTime>(utc(2023, 3, 1, 0, 0, 0, 500)) : std::nullopt};
    record.neverReplace = version >= 7;
    return record;
}

// Creates the schema first and then writes the rows in one transaction, which rolls back if a
// statement throws before the commit. The connection closes on return, so callers can take the
// file's bytes right afterwards.
void createFixture(const QString& path, int version)
{
    SQLite::Database db(nativeName(path), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    createSchemaAtVersion(db, version);
    SQLite::Transaction transaction(db);
    writeFixtureRows(db, version);
    transaction.commit();
}

// Opens read-only, so looking neither changes the file nor creates a missing one. The sorting is
// by text, which matches the numeric order only while the numbers have one digit: v10 would come
// before v2.
QStringList identifiersIn(const QString& path)
{
    SQLite::Database db(nativeName(path), SQLite::OPEN_READONLY);
    return column(db, "SELECT identifier FROM grdb_migrations ORDER BY identifier");
}

QStringList schemaOf(const QString& path)
{
    SQLite::Database db(nativeName(path), SQLite::OPEN_READONLY);
    return describeSchema(db);
}

// Builds v1 up to the given count: 3 gives v1, v2, v3. Fixtures and migrated files are compared
// with this list.
QStringList firstIdentifiers(int count)
{
    QStringList identifiers;
    for (int i = 1; i <= count; ++i)
        identifiers.append(u"v"_s + QString::number(i));
    return identifiers;
}

// Returns a copy of the exception if the action throws an E, and an empty optional if it throws
// nothing. An exception of another type is not caught here and passes on to the caller, so a wrong
// error type cannot look like a match.
template <typename E> std::optional<E> thrownBy(const std::function<void()>& action)
{
    try {
        action();
    } catch (const E& error) {
        return error;
    }
    return std::nullopt;
}

// Remembers an environment variable and restores it on destruction, also when a failed check
// returns early from the test. Create it before changing the variable. It keeps the name as a bare
// pointer, so the string has to outlive the object, as a literal does.
struct EnvironmentScope {
    explicit EnvironmentScope(const char* name) : name(name), saved(qgetenv(name)), wasSet(qEnvironmentVariableIsSet(name)) {}
    ~EnvironmentScope()
    {
        if (wasSet)
            qputenv(name, saved);
        else
            qunsetenv(name);
    }
    const char* name;
    QByteArray saved;
    // qgetenv gives an empty array both for an unset variable and for an empty one. This flag
    // tells the two apart, so that the destructor unsets what was not set before.
    bool wasSet;
};

void setModified(const QString& path, const QDateTime& when)
{
    // Opened for reading and writing because write-only mode would truncate the file. Call this
    // after the content is written, since a later write would move the modification time again.
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadWrite));
    QVERIFY(file.setFileTime(when, QFileDevice::FileModificationTime));
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

} // namespace

// Qt Test runs each private slot as a test. A slot whose name ends in _data fills a table for the
// slot of the same name, which then runs once per row. A failed check returns from the slot at
// once, so code placed after it does not run.
class DatabaseTests : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void defaultLocation_data()
    {
        QTest::addColumn<std::optional<QByteArray>>("environment");
        QTest::addColumn<QString>("expected");
        const QString standard =
            QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + u"/ftp-pemo/pemo.sqlite"_s;
        QTest::newRow("unset") << std::optional<QByteArray>() << standard;
        QTest::newRow("empty") << std::optional<QByteArray>("") << standard;
        // The tilde and the space in the middle of the path have to survive as they are: no home
        // folder expansion and no trimming.
        QTest::newRow("absolute, taken unchanged")
            << std::optional<QByteArray>("/data/~/Pemo Daten/pemo.sqlite") << u"/data/~/Pemo Daten/pemo.sqlite"_s;
        // A relative value is resolved against the current folder, so the result is absolute and
        // begins with QDir::currentPath().
        QTest::newRow("relative, from the working folder")
            << std::optional<QByteArray>("state/pemo.sqlite") << QDir::currentPath() + u"/state/pemo.sqlite"_s;
    }
    void defaultLocation()
    {
        QFETCH(std::optional<QByteArray>, environment);
        QFETCH(QString, expected);
        EnvironmentScope scope("PEMO_DB");
        if (environment)
            qputenv("PEMO_DB", *environment);
        else
            qunsetenv("PEMO_DB");
        QCOMPARE(PemoDatabase::defaultURL(), expected);
    }

    void newFileGetsTheFullSchemaAndNoCopy()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        EnvironmentScope scope("PEMO_DB");
        // None of the three parent folders exists yet, so opening has to create the whole chain
        // before SQLite can create the file.
        const QString path = dir.filePath(u"not/yet/there/pemo.sqlite"_s);
        qputenv("PEMO_DB", QFile::encodeName(path));
        {
            // The block closes the database before the file is examined, so the schema, the
            // identifiers and the folder listing show what remains after closing.
            PemoDatabase db(PemoDatabase::defaultURL());
            QVERIFY(db.bookmarks().isEmpty());
        }
        QVERIFY(QFileInfo(path).isFile());
        QCOMPARE(schemaOf(path), expectedSchema());
        QCOMPARE(identifiersIn(path), firstIdentifiers(7));
        QCOMPARE(QDir(dir.filePath(u"not/yet/there"_s)).entryList(QDir::Files), QStringList{u"pemo.sqlite"_s});

        // A current file is neither copied nor changed when opened again.
        const QByteArray before = fileBytes(path);
        { PemoDatabase again(path); }
        QCOMPARE(fileBytes(path), before);
        QVERIFY(backupNames(dir.filePath(u"not/yet/there"_s)).isEmpty());
    }

    void emptyFileIsTreatedAsNew()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(u"pemo.sqlite"_s);
        // SQLite accepts a file of zero bytes as an empty database. It must get the full schema,
        // and since it holds nothing worth keeping, no copy.
        writeFile(path, {});
        { PemoDatabase db(path); }
        QCOMPARE(schemaOf(path), expectedSchema());
        QVERIFY(backupNames(dir.path()).isEmpty());
    }

    void migratesOlderVersion_data()
    {
        QTest::addColumn<int>("version");
        // Stops at 6 because version 7 is current and has nothing left to migrate;
        // currentFileIsLeftAlone covers it. A new migration moves this bound up by one.
        for (int version = 1; version <= 6; ++version)
            QTest::addRow("v%d", version) << version;
    }
    void migratesOlderVersion()
    {
        QFETCH(int, version);
        QTemporaryDir dir;
        const QString path = dir.filePath(u"pemo.sqlite"_s);
        createFixture(path, version);
        // Has to be read before PemoDatabase opens the file, since opening migrates it. The copy
        // is compared with this older schema below.
        const QStringList schemaBefore = schemaOf(path);

        PemoDatabase db(path);

        // One copy, named after the first pending migration, holding the file as it was.
        const QString copyName = u"pemo.sqlite.vor-v"_s + QString::number(version + 1) + u".bak"_s;
        // A fixture at version 2 has v3 as its first pending migration, so the one copy is
        // pemo.sqlite.vor-v3.bak and lists just v1 and v2.
        QCOMPARE(backupNames(dir.path()), QStringList{copyName});
        QCOMPARE(identifiersIn(dir.filePath(copyName)), firstIdentifiers(version));
        QCOMPARE(schemaOf(dir.filePath(copyName)), schemaBefore);
        {
            SQLite::Database copy(nativeName(dir.filePath(copyName)), SQLite::OPEN_READONLY);
            QCOMPARE(column(copy, "SELECT name FROM bookmark"), QStringList{u"Fixture"_s});
        }

        QCOMPARE(schemaOf(path), expectedSchema());
        QCOMPARE(identifiersIn(path), firstIdentifiers(7));

        // Old rows read back whole, with the defaults of the columns added since.
        QCOMPARE(db.bookmarks(), QList<Bookmark>{expectedFixtureBookmark(version)});
        QCOMPARE(db.allTransfers(), QList<TransferRecord>{expectedFixtureTransfer(version)});
        const QList<RecentBookmark> recent = db.recentBookmarks(8);
        QCOMPARE(recent.size(), 1);
        QCOMPARE(recent.first().lastUsed, utc(2023, 2, 3, 4, 5, 6, 789));
        QCOMPARE(db.allKnownHosts().size(), 1);
        QVERIFY(db.mcpEnabled());
        // The syncProfile table arrives with version 2, so a fixture at version 1 has no profile
        // to carry over and the list stays empty.
        QCOMPARE(db.syncProfiles().size(), version >= 2 ? 1 : 0);
        if (version >= 5) {
            QCOMPARE(db.mcpGrant(fixtureBookmarkID)->localFolders, QStringList{u"/home/anna"_s});
            QCOMPARE(db.mcpLog(50).size(), 1);
        }
    }

    void currentFileIsLeftAlone()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(u"pemo.sqlite"_s);
        createFixture(path, 7);
        // Taken after createFixture has closed its connection. The reads below must not alter a
        // single byte, which also rules out rewriting the bookkeeping table on each opening.
        const QByteArray before = fileBytes(path);
        {
            PemoDatabase db(path);
            QCOMPARE(db.bookmarks(), QList<Bookmark>{expectedFixtureBookmark(7)});
            QCOMPARE(db.allTransfers(), QList<TransferRecord>{expectedFixtureTransfer(7)});
        }
        QCOMPARE(fileBytes(path), before);
        QVERIFY(backupNames(dir.path()).isEmpty());
    }

    void keepsTheTwoNewestCopies_data()
    {
        QTest::addColumn<QList<int>>("ageInDays"); // of the three older copies; negative: ahead of the clock
        // The ages belong to the vor-v3, vor-v4 and vor-v5 copies in that order. The copy made now
        // is the newest and vor-v4, one day old, is next, so those two stay and the others go.
        QTest::newRow("dates in order") << QList<int>{3, 1, 2};
        // A clock that was ahead once must not cost the copy made now.
        QTest::newRow("two older copies dated ahead") << QList<int>{-30, -31, 2};
    }
    void keepsTheTwoNewestCopies()
    {
        QFETCH(QList<int>, ageInDays);
        QTemporaryDir dir;
        const QString path = dir.filePath(u"pemo.sqlite"_s);
        createFixture(path, 5);
        const QDateTime now = QDateTime::currentDateTimeUtc();
        const QStringList older{u"pemo.sqlite.vor-v3.bak"_s, u"pemo.sqlite.vor-v4.bak"_s, u"pemo.sqlite.vor-v5.bak"_s};
        for (int i = 0; i < older.size(); ++i) {
            writeFile(dir.filePath(older[i]), "old copy");
            // The sign is turned round: an age of 3 gives a date three days ago, an age of -30
            // gives one thirty days ahead.
            setModified(dir.filePath(older[i]), now.addDays(-ageInDays[i]));
        }
        // Copies of other files and other names are never touched.
        const QStringList foreign{u"other.sqlite.vor-v2.bak"_s, u"pemo.sqlite.vor-v2.txt"_s, u"pemo.sqlitex.vor-v1.bak"_s};
        // These are dated ten days back, older than the program's own copies, so a cleanup that
        // matched names too loosely would delete them first.
        for (const QString& name : foreign) {
            writeFile(dir.filePath(name), "foreign");
            setModified(dir.filePath(name), now.addDays(-10));
        }

        { PemoDatabase db(path); }

        // Both rows leave the same survivors: the copy made now and older[1], which is vor-v4. The
        // two foreign .bak files are listed as well, while the .txt file is not and is checked
        // separately below.
        QStringList expected{u"other.sqlite.vor-v2.bak"_s, older[1], u"pemo.sqlite.vor-v6.bak"_s,
                             u"pemo.sqlitex.vor-v1.bak"_s};
        expected.sort();
        QCOMPARE(backupNames(dir.path()), expected);
        QCOMPARE(identifiersIn(dir.filePath(u"pemo.sqlite.vor-v6.bak"_s)), firstIdentifiers(5));
        QVERIFY(QFile::exists(dir.filePath(u"pemo.sqlite.vor-v2.txt"_s)));
    }

    void replacesACopyOfTheSameName()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(u"pemo.sqlite"_s);
        createFixture(path, 3);
        const QString copy = dir.filePath(u"pemo.sqlite.vor-v4.bak"_s);
        // Puts 10000 bytes that are no database where the copy for a version 3 file will go. The
        // identifiers can be read from it afterwards only if the old content was replaced, not
        // kept or partly overwritten.
        writeFile(copy, QByteArray(10000, 'x'));
        { PemoDatabase db(path); }
        QCOMPARE(backupNames(dir.path()), QStringList{u"pemo.sqlite.vor-v4.bak"_s});
        QCOMPARE(identifiersIn(copy), firstIdentifiers(3));
    }

    void failingMigrationKeepsTheCompletedOnes()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(u"pemo.sqlite"_s);
        createFixture(path, 3);
        {
            // A table in the way of "v5".
            SQLite::Database raw(nativeName(path), SQLite::OPEN_READWRITE);
            // From version 3 the pending migrations are v4 to v7. This table lets v4 succeed and
            // makes v5 fail when it creates its own mcpLog.
            raw.exec("CREATE TABLE mcpLog (x INTEGER)");
        }
        const auto error = thrownBy<DatabaseError>([&] { PemoDatabase db(path); });
        QVERIFY(error);
        QCOMPARE(error->resultCode(), SQLITE_ERROR);
        QVERIFY2(error->message().contains(u"mcpLog"_s), qPrintable(error->message()));
        // v4 is recorded although v5 failed, so each migration has to be committed on its own and
        // not all of them together.
        QCOMPARE(identifiersIn(path), firstIdentifiers(4));
        {
            SQLite::Database raw(nativeName(path), SQLite::OPEN_READONLY);
            // The column with its default shows that v4 really took effect. The missing mcpGrant
            // table, which also belongs to v5, shows that nothing of the failed step remained.
            QCOMPARE(column(raw, "SELECT existingFilePolicy FROM bookmark"), QStringList{u"ask"_s});
            QCOMPARE(column(raw, "SELECT name FROM sqlite_master WHERE name = 'mcpGrant'"), QStringList{});
        }
        // The copy is made before the first migration and named after it, v4, and it stays in
        // place after the failure.
        QCOMPARE(backupNames(dir.path()), QStringList{u"pemo.sqlite.vor-v4.bak"_s});
    }

    // Opening fails with a clear error and the file stays byte for byte as it was, with no copy.
    void unopenableFileIsLeftUntouched_data()
    {
        QTest::addColumn<QString>("fixture");
        QTest::newRow("not a database") << u"garbage"_s;
        QTest::newRow("newer schema version") << u"newer"_s;
        QTest::newRow("held locked by another process") << u"locked"_s;
    }
    void unopenableFileIsLeftUntouched()
    {
        QFETCH(QString, fixture);
        QTemporaryDir dir;
        const QString path = dir.filePath(u"pemo.sqlite"_s);
        if (fixture == u"garbage"_s) {
            QByteArray bytes;
            for (int i = 0; i < 300; ++i)
                bytes += "Dies ist keine Datenbank, sondern ein Text. ";
            writeFile(path, bytes);
        } else {
            // The newer fixture has all seven migrations plus an unknown one. The locked fixture
            // stops at v5, so opening it would call for a copy and a migration if the lock did not
            // prevent both.
            createFixture(path, fixture == u"newer"_s ? 7 : 5);
            if (fixture == u"newer"_s) {
                SQLite::Database raw(nativeName(path), SQLite::OPEN_READWRITE);
                raw.exec("ALTER TABLE bookmark ADD COLUMN folderColor TEXT NOT NULL DEFAULT ''");
                // This identifier has to be unknown to the program. Once a real v8 exists, the row
                // needs another name, or the file would count as current.
                raw.exec("INSERT INTO grdb_migrations VALUES ('v8')");
            }
        }
        const QByteArray before = fileBytes(path);

        // An optional, so that the lock can be released before the file's bytes are read again. A
        // second connection in this process plays the other program, since SQLite's locks apply
        // between connections too.
        std::optional<SQLite::Database> locker;
        if (fixture == u"locked"_s) {
            locker.emplace(nativeName(path), SQLite::OPEN_READWRITE);
            locker->exec("BEGIN EXCLUSIVE");
        }
        QElapsedTimer timer;
        timer.start();
        // Keeps the exception so that the time is taken and the lock released first. The type is
        // examined afterwards by throwing it again inside thrownBy.
        std::exception_ptr failure;
        try {
            PemoDatabase db(path);
        } catch (...) {
            failure = std::current_exception();
        }
        const qint64 elapsed = timer.elapsed();
        if (locker) {
            locker->exec("ROLLBACK");
            locker.reset();
        }
        QVERIFY(failure);

        if (fixture == u"garbage"_s) {
            const auto error = thrownBy<DatabaseError>([&] { std::rethrow_exception(failure); });
            QVERIFY(error);
            QCOMPARE(error->resultCode(), SQLITE_NOTADB);
            QCOMPARE(userMessage(failure), L(u"SQLite-Fehler 26: file is not a database"_s, u"SQLite error 26: file is not a database"_s));
        } else if (fixture == u"newer"_s) {
            const auto error = thrownBy<PemoError>([&] { std::rethrow_exception(failure); });
            QVERIFY(error);
            QCOMPARE(error->kind(), PemoError::Kind::generic);
        } else {
            const auto error = thrownBy<DatabaseError>([&] { std::rethrow_exception(failure); });
            QVERIFY(error);
            QCOMPARE(error->resultCode(), SQLITE_BUSY);
            // Busy is the right answer only after a real wait: an opener that gives up at once,
            // without at least 4500 ms of waiting for the lock, fails this row.
            QVERIFY2(elapsed >= 4500, qPrintable(QString::number(elapsed)));
        }
        QCOMPARE(fileBytes(path), before);
        QVERIFY(backupNames(dir.path()).isEmpty());
    }

    // Copies of the program opening one file at the same moment: each must find the work of
    // the other done, not half done. The race is narrow, hence several rounds.
    void openersInTwoProcessesWaitForEachOther_data()
    {
        QTest::addColumn<int>("version"); // of the file before; 0: no file yet
        QTest::newRow("new file") << 0;
        QTest::newRow("file at v5, copied before migrating") << 5;
    }
    void openersInTwoProcessesWaitForEachOther()
    {
        QFETCH(int, version);
        // Both processes start once, before the rounds, and serve all 15 of them. Starting them
        // anew each time would spread the two openings apart by their start-up times and make the
        // race rarer.
        std::array<QProcess, 2> openers;
        for (QProcess& opener : openers) {
            opener.start(QStringLiteral(PEMO_DATABASE_OPENER), {});
            QVERIFY2(opener.waitForStarted(60000), qPrintable(opener.errorString()));
        }
        for (int round = 0; round < 15; ++round) {
            QTemporaryDir dir;
            QVERIFY(dir.isValid());
            const QString path = dir.filePath(u"pemo.sqlite"_s);
            if (version > 0)
                createFixture(path, version);

            // Both paths are written before either process is waited for, so the two openings
            // begin as close together as possible.
            for (QProcess& opener : openers)
                opener.write(QFile::encodeName(path) + '\n');
            for (QProcess& opener : openers)
                QVERIFY(opener.waitForBytesWritten(60000));
            for (QProcess& opener : openers) {
                // Output may arrive in pieces, so this waits until a whole line is there. Each
                // process has to answer every round with one line, otherwise the rounds would get
                // out of step.
                while (!opener.canReadLine())
                    QVERIFY2(opener.waitForReadyRead(60000), qPrintable(opener.errorString()));
                // The round number stands on both sides only so that a failure message tells which
                // round it came from.
                QCOMPARE(u"round %1: "_s.arg(round) + QString::fromUtf8(opener.readLine()).trimmed(),
                         u"round %1: opened"_s.arg(round));
            }

            QCOMPARE(schemaOf(path), expectedSchema());
            QCOMPARE(identifiersIn(path), firstIdentifiers(7));
            // One whole copy of the file as it was, and no leftovers of the copying.
            QStringList expectedFiles{u"pemo.sqlite"_s};
            // The copy name is fixed to v6, which fits the row at version 5. A row with another
            // starting version would need a name derived from it.
            if (version > 0) {
                expectedFiles.append(u"pemo.sqlite.vor-v6.bak"_s);
                QCOMPARE(identifiersIn(dir.filePath(u"pemo.sqlite.vor-v6.bak"_s)), firstIdentifiers(version));
            }
            // Hidden entries and folders are included, so a leftover journal or a half-written
            // copy under any name would make the comparison fail.
            QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name),
                     expectedFiles);
        }
        for (QProcess& opener : openers) {
            // Closing the channel gives the helper the end of its input. It is expected to finish
            // by itself with exit code 0.
            opener.closeWriteChannel();
            QVERIFY(opener.waitForFinished(60000));
            QCOMPARE(opener.exitCode(), 0);
        }
    }

    // Another program's file, found through PEMO_DB, is refused before anything is written to
    // it, also when one of its tables has the name of one of ours.
    void anotherProgramsFileIsRefusedUntouched_data()
    {
        QTest::addColumn<QStringList>("statements");
        QTest::addColumn<QString>("language");
        QTest::newRow("tables of its own, de")
            << QStringList{u"CREATE TABLE notes (id INTEGER PRIMARY KEY, text TEXT NOT NULL)"_s,
                           u"CREATE INDEX notes_text ON notes (text)"_s,
                           u"INSERT INTO notes (text) VALUES ('Einkaufsliste'), ('Termine')"_s}
            << u"de-DE"_s;
        // The name bookmark alone must not pass for one of our files: this table has other columns
        // and there is no migration bookkeeping beside it.
        QTest::newRow("a table named like one of ours, en")
            << QStringList{u"CREATE TABLE bookmark (url TEXT NOT NULL, title TEXT)"_s,
                           u"INSERT INTO bookmark VALUES ('https://example.org/', 'Example')"_s}
            << u"en-US"_s;
        // As an earlier version left such a file after the migration failed on the name.
        QTest::newRow("beside an empty bookkeeping table, de")
            << QStringList{u"CREATE TABLE bookmark (url TEXT NOT NULL, title TEXT)"_s,
                           u"INSERT INTO bookmark VALUES ('https://example.org/', 'Example')"_s,
                           u"CREATE TABLE grdb_migrations (identifier TEXT NOT NULL PRIMARY KEY)"_s}
            << u"de-DE"_s;
    }
    void anotherProgramsFileIsRefusedUntouched()
    {
        QFETCH(QStringList, statements);
        QFETCH(QString, language);
        QTemporaryDir dir;
        const QString path = dir.filePath(u"andere.sqlite"_s);
        {
            SQLite::Database raw(nativeName(path), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
            for (const QString& statement : statements)
                raw.exec(statement.toStdString());
        }
        const QByteArray before = fileBytes(path);
        // The path goes through PEMO_DB and defaultURL, the way a user would come to point the
        // program at a wrong file.
        EnvironmentScope environment("PEMO_DB");
        qputenv("PEMO_DB", QFile::encodeName(path));
        LanguageScope scope(language);

        std::exception_ptr failure;
        try {
            PemoDatabase db(PemoDatabase::defaultURL());
        } catch (...) {
            failure = std::current_exception();
        }

        QVERIFY(failure);
        QCOMPARE(userMessage(failure),
                 language == u"de-DE"_s
                     ? u"Die Datei „"_s + path
                           + u"“ ist keine Datenbank von ftp-pemo: Sie enthält Tabellen eines anderen Programms und wird nicht verändert."_s
                     : u"The file “"_s + path
                           + u"” is not an ftp-pemo database: it holds another program’s tables and is left unchanged."_s);
        const auto error = thrownBy<PemoError>([&] { std::rethrow_exception(failure); });
        QVERIFY(error);
        QCOMPARE(error->kind(), PemoError::Kind::generic);
        // The bytes are compared as well as the folder listing: the refusal must come before any
        // schema change, and before a copy or journal is left beside the file.
        QCOMPARE(fileBytes(path), before);
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList{u"andere.sqlite"_s});
    }

    void newerSchemaIsNamedInTheUsersLanguage_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("after");
        QTest::newRow("de") << u"de-DE"_s << u"Die Datenbank „"_s
                            << u"“ wurde von einer neueren Version von ftp-pemo geschrieben und kann nicht geöffnet werden."_s;
        QTest::newRow("en") << u"en-US"_s << u"The database “"_s
                            << u"” was written by a newer version of ftp-pemo and cannot be opened."_s;
    }
    void newerSchemaIsNamedInTheUsersLanguage()
    {
        QFETCH(QString, language);
        QFETCH(QString, before);
        QFETCH(QString, after);
        QTemporaryDir dir;
        const QString path = dir.filePath(u"pemo.sqlite"_s);
        createFixture(path, 2);
        {
            SQLite::Database raw(nativeName(path), SQLite::OPEN_READWRITE);
            // The file lists three migrations, fewer than the seven known ones, and v3 is still
            // pending. It must be refused all the same, so the check has to look for unknown
            // identifiers and not compare counts or the highest number.
            raw.exec("INSERT INTO grdb_migrations VALUES ('v2-beta')");
        }
        // Set before the database is opened and kept until the message is compared, so the text
        // comes out in the row's language whether it is built on throwing or later.
        LanguageScope scope(language);
        const auto error = thrownBy<PemoError>([&] { PemoDatabase db(path); });
        QVERIFY(error);
        QCOMPARE(userMessage(*error), before + path + after);
    }

    void folderThatCannotBeCreated()
    {
        QTemporaryDir dir;
        // A plain file stands where a parent folder is needed, so creating the folder fails
        // whatever rights the user running the tests has.
        const QString blocker = dir.filePath(u"plain-file"_s);
        writeFile(blocker, "x");
        const auto error = thrownBy<PemoError>([&] { PemoDatabase db(blocker + u"/sub/pemo.sqlite"_s); });
        QVERIFY(error);
        QCOMPARE(error->kind(), PemoError::Kind::localFile);
        // The payload begins with the folder that could not be created, not with the database
        // path, followed by a colon and the reason. The reason is left unchecked because it
        // depends on the system.
        QVERIFY(error->payload().startsWith(blocker + u"/sub: "_s));
        QVERIFY(!QFile::exists(blocker + u"/sub"_s));
    }

    void pathThatIsAFolder()
    {
        QTemporaryDir dir;
        const auto error = thrownBy<DatabaseError>([&] { PemoDatabase db(dir.path()); });
        QVERIFY(error);
        QCOMPARE(error->resultCode(), SQLITE_CANTOPEN);
    }

    void inMemoryDatabaseIsEmptyAndCreatesNoFile()
    {
        QTemporaryDir dir;
        const QString saved = QDir::currentPath();
        // The working folder becomes the empty temporary one, so a file created by accident under
        // a relative name would show up in the listing at the end.
        QVERIFY(QDir::setCurrent(dir.path()));
        {
            PemoDatabase db;
            QVERIFY(db.bookmarks().isEmpty());
            QVERIFY(db.allTransfers().isEmpty());
            QVERIFY(db.allKnownHosts().isEmpty());
            QVERIFY(db.syncProfiles().isEmpty());
            QVERIFY(db.mcpGrants().isEmpty());
            QVERIFY(db.mcpLog(10).isEmpty());
            QVERIFY(!db.mcpEnabled());
            const Bookmark bookmark = sampleBookmark(u"Im Speicher"_s);
            db.save(bookmark);
            db.recordConnection(bookmark.id, utc(2024, 1, 1, 0, 0, 0));
            // Recording a connection adds to the history but must leave the bookmark itself equal
            // to the one that was saved.
            QCOMPARE(db.bookmarks(), QList<Bookmark>{bookmark});
        }
        // Has to happen before the temporary folder is removed, since other tests resolve relative
        // paths against the working folder.
        QVERIFY(QDir::setCurrent(saved));
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{});
    }

    void migratorListsTheSevenInOrder()
    {
        QStringList identifiers;
        // identifiersIn sorts what it reads, so a wrong order of the migrations shows here. When
        // one is added, the sevens in these tests, the version loop and the fixture rows have to
        // follow.
        for (const DatabaseMigration& migration : PemoDatabase::migrator())
            identifiers.append(migration.identifier);
        QCOMPARE(identifiers, firstIdentifiers(7));
    }
};

// Runs the tests with a QCoreApplication and no GUI, so no display is needed. The moc file
// included below is required because the Q_OBJECT class is defined in a source file and not in a
// header.
QTEST_GUILESS_MAIN(DatabaseTests)
#include "DatabaseTests.moc"
