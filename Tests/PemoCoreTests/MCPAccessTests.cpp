/*
 * Checks the records for access grants and log entries, and the policy that decides which local
 * folders may be shared. Access levels, grants and log entries go through their text forms and
 * comparisons. The folder tests work on a real directory tree in a temporary folder with HOME
 * pointed into it; initTestCase must build it first, because the data functions form their rows
 * from m_home. The objection table compares each refusal word for word in German and English.
 */
#include <QtTest>

#include <QTemporaryDir>

#include "L10n.hpp"
#include "MCPAccess.hpp"
#include "Support/LanguageScope.hpp"

using namespace pemo;
using namespace Qt::Literals::StringLiterals;
using testing::LanguageScope;
using namespace pemo::McpLocalFolderPolicy;

Q_DECLARE_METATYPE(pemo::McpAccess)
Q_DECLARE_METATYPE(pemo::McpGrant)

namespace {

// UTC keeps the date in the serialised log entry independent of the machine's time zone.
QDateTime utc(int year, int month, int day, int hour, int minute, int second, int ms = 0)
{
    return QDateTime(QDate(year, month, day), QTime(hour, minute, second, ms), QTimeZone::utc());
}

const QUuid bookmarkID = QUuid::fromString(u"6F9619FF-8B86-D011-B42D-00C04FC964FF"_s);

// Each call builds an equal grant, so a test can change one field and compare with a fresh sample.
// Two folders are needed for the row that swaps their order.
McpGrant sampleGrant()
{
    return McpGrant{bookmarkID, McpAccess::read, u"/srv/www"_s, {u"~/Projects"_s, u"/tmp/out"_s}, true};
}

McpLogEntry sampleLogEntry()
{
    // The leading nullopt is the id, so the sample has none until a test sets one.
    return McpLogEntry{std::nullopt,    utc(2024, 3, 5, 14, 7, 9, 250), u"list_files"_s, u"Web server"_s,
                       u"path=/var/www"_s, false,                          u"refused: read only"_s};
}

// The five refusals, in both languages; <path> as the caller passed it.
QString refusal(int rule, const QString& path, bool german)
{
    // The numbers are those in the rule column of the objection table. Only rules 1 and 2 quote
    // the path, so a caller expecting rule 3, 4 or 5 may pass an empty one.
    switch (rule) {
    case 1:
        return german ? u"Den Ordner „"_s + path + u"“ gibt es nicht."_s
                      : u"The folder “"_s + path + u"” does not exist."_s;
    case 2:
        return german ? u"„"_s + path + u"“ ist kein Ordner."_s : u"“"_s + path + u"” is not a folder."_s;
    case 3:
        return german ? u"Der Benutzerordner und Ordner darüber lassen sich nicht freigeben. Wähle einen Unterordner."_s
                      : u"The home folder and folders above it cannot be shared. Choose a subfolder."_s;
    case 4:
        return german ? u"System-, Programm- und Library-Ordner lassen sich nicht freigeben."_s
                      : u"System, application and Library folders cannot be shared."_s;
    case 5:
        return german ? u"Versteckte Ordner (etwa ~/.ssh) lassen sich nicht freigeben."_s
                      : u"Hidden folders (such as ~/.ssh) cannot be shared."_s;
    }
    return {};
}

} // namespace

class MCPAccessTests : public QObject {
    Q_OBJECT

    // <tmp>/home/anna is the home folder; <tmp>/other lies outside it.
    QTemporaryDir m_root;
    // Set in initTestCase with links already followed, so it can be compared directly with what
    // resolve() returns.
    QString m_home;
    QString m_other;
    QByteArray m_savedHome;

    // mkpath creates missing parents as well, so asking for Projects/.git also creates the home
    // folder and Projects.
    static void makeDir(const QString& path) { QVERIFY(QDir().mkpath(path)); }
    static void makeFile(const QString& path)
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("x");
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_root.isValid());
        // The temporary folder may itself be reached through a link. Without the canonical path,
        // the expected paths would then differ from the resolved ones.
        const QString root = QFileInfo(m_root.path()).canonicalFilePath();
        m_home = root + u"/home/anna"_s;
        m_other = root + u"/other"_s;
        makeDir(m_home + u"/Projects/.git"_s);
        makeDir(m_home + u"/.ssh"_s);
        makeDir(m_other + u"/data"_s);
        makeDir(m_other + u"/.cache"_s);
        makeFile(m_home + u"/notes.txt"_s);
        // The link has a harmless name but leads to a hidden folder, so a check of the name alone
        // would let it pass.
        QVERIFY(QFile::link(m_home + u"/.ssh"_s, m_home + u"/keys"_s));
        // Lies outside the home folder and points into it. It serves both as a folder that may be
        // shared and as a home given through a link.
        QVERIFY(QFile::link(m_home + u"/Projects"_s, m_other + u"/projects-link"_s));
        // The target is never created, so the link exists but leads nowhere.
        QVERIFY(QFile::link(m_home + u"/gone"_s, m_home + u"/dangling"_s));
        // The tilde stands for $HOME.
        m_savedHome = qgetenv("HOME");
        qputenv("HOME", m_home.toLocal8Bit());
    }
    void cleanupTestCase() { qputenv("HOME", m_savedHome); }

    void accessRawValuesAndNames_data()
    {
        QTest::addColumn<McpAccess>("access");
        QTest::addColumn<QString>("raw");
        QTest::addColumn<QString>("german");
        QTest::addColumn<QString>("english");
        QTest::newRow("off") << McpAccess::off << u"off"_s << u"Kein Zugriff"_s << u"No access"_s;
        QTest::newRow("read") << McpAccess::read << u"read"_s << u"Nur lesen"_s << u"Read only"_s;
        QTest::newRow("write") << McpAccess::write << u"write"_s << u"Lesen und schreiben"_s
                               << u"Read and write"_s;
    }
    void accessRawValuesAndNames()
    {
        QFETCH(McpAccess, access);
        QFETCH(QString, raw);
        QFETCH(QString, german);
        QFETCH(QString, english);
        QCOMPARE(toRaw(access), raw);
        QCOMPARE(id(access), raw);
        // The raw text doubles as the id and converts back to the same access level.
        QVERIFY(fromRaw<McpAccess>(raw) == access);
        {
            // The block destroys this scope before the one for English is created.
            LanguageScope scope({u"de-DE"_s});
            QCOMPARE(displayName(access), german);
        }
        {
            LanguageScope scope({u"en-US"_s});
            QCOMPARE(displayName(access), english);
        }
    }

    void accessCasesInPickerOrder()
    {
        // The size is pinned too, so a further access level cannot be added without touching this
        // test.
        QCOMPARE(allMcpAccesses.size(), size_t(3));
        QVERIFY(allMcpAccesses[0] == McpAccess::off);
        QVERIFY(allMcpAccesses[1] == McpAccess::read);
        QVERIFY(allMcpAccesses[2] == McpAccess::write);
    }

    // Only the exact raw text counts: "read" is accepted, while "Read" and the padded "write "
    // give nothing.
    void accessFromOtherTextIsNothing_data()
    {
        QTest::addColumn<QString>("raw");
        QTest::newRow("empty") << QString();
        QTest::newRow("capitalised") << u"Read"_s;
        QTest::newRow("display name") << u"Read only"_s;
        QTest::newRow("padded") << u"write "_s;
        QTest::newRow("none") << u"none"_s;
    }
    void accessFromOtherTextIsNothing()
    {
        QFETCH(QString, raw);
        QVERIFY(!fromRaw<McpAccess>(raw).has_value());
    }

    void grantSerialisedForm()
    {
        const McpGrant grant = sampleGrant();
        const Json json = grant;
        // The bookmark id is written in capitals without braces, whereas QUuid's own default text
        // is lower case in braces. The comparison also fixes the order of the keys.
        QCOMPARE(QString::fromStdString(json.dump()),
                 u"{\"bookmarkID\":\"6F9619FF-8B86-D011-B42D-00C04FC964FF\",\"access\":\"read\","
                 u"\"remoteRoot\":\"/srv/www\",\"localFolders\":[\"~/Projects\",\"/tmp/out\"],"
                 u"\"allowHidden\":true}"_s);
        QCOMPARE(json.get<McpGrant>(), grant);

        const McpGrant empty{bookmarkID, McpAccess::off, QString(), {}, false};
        const Json emptyJson = empty;
        // An empty list has to be written as an array and not as null, so that the key can be read
        // back as a list.
        QVERIFY(emptyJson.at("localFolders").is_array());
        QCOMPARE(emptyJson.get<McpGrant>(), empty);
    }

    void unreadableGrant_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("replacement"); // empty: the key is removed
        for (const char* key : {"bookmarkID", "access", "remoteRoot", "localFolders", "allowHidden"})
            QTest::newRow((QByteArray("without ") + key).constData()) << QString::fromLatin1(key) << QString();
        // The replacement is itself JSON text. The inner quotes make it a string, while the plain
        // 1 in a later row is a number.
        QTest::newRow("unknown access text") << u"access"_s << u"\"admin\""_s;
        QTest::newRow("access in upper case") << u"access"_s << u"\"READ\""_s;
        QTest::newRow("access as number") << u"access"_s << u"1"_s;
        QTest::newRow("folders as one text") << u"localFolders"_s << u"\"/tmp\""_s;
        // One bad element makes the whole grant unreadable; it is not dropped from the list.
        QTest::newRow("folder that is no text") << u"localFolders"_s << u"[\"/tmp\",3]"_s;
        // The number 1 is not taken as true.
        QTest::newRow("flag as number") << u"allowHidden"_s << u"1"_s;
        QTest::newRow("bookmark id not a uuid") << u"bookmarkID"_s << u"\"web\""_s;
    }
    void unreadableGrant()
    {
        QFETCH(QString, key);
        QFETCH(QString, replacement);
        Json json = sampleGrant();
        // An empty replacement means the key is erased. Otherwise the text is parsed and put in
        // place of the valid value, leaving the other keys intact.
        if (replacement.isEmpty())
            json.erase(key.toStdString());
        else
            json[key.toStdString()] = Json::parse(replacement.toStdString());
        QVERIFY_THROWS_EXCEPTION(Json::exception, json.get<McpGrant>());
    }

    void grantEqualityAndHash_data()
    {
        QTest::addColumn<McpGrant>("other");
        McpGrant changed = sampleGrant();
        changed.bookmarkID = QUuid::createUuid();
        QTest::newRow("bookmarkID") << changed;
        changed = sampleGrant();
        changed.access = McpAccess::write;
        QTest::newRow("access") << changed;
        changed = sampleGrant();
        changed.remoteRoot = u"/srv"_s;
        QTest::newRow("remoteRoot") << changed;
        changed = sampleGrant();
        // The same two folders swapped: the list compares as a sequence, not as a set.
        changed.localFolders = {u"/tmp/out"_s, u"~/Projects"_s};
        QTest::newRow("localFolders in another order") << changed;
        changed = sampleGrant();
        changed.allowHidden = false;
        QTest::newRow("allowHidden") << changed;
    }
    void grantEqualityAndHash()
    {
        QFETCH(McpGrant, other);
        QVERIFY(sampleGrant() != other);
        QCOMPARE(sampleGrant(), sampleGrant());
        QCOMPARE(qHash(sampleGrant()), qHash(sampleGrant()));
        // Three elements go in and two remain, because the second sample equals the first.
        QCOMPARE((QSet<McpGrant>{sampleGrant(), other, sampleGrant()}).size(), 2);
    }

    void logEntrySerialisedForm()
    {
        McpLogEntry entry = sampleLogEntry();
        // Without an id the key is left out altogether and not written as null.
        const Json withoutID = entry;
        QCOMPARE(QString::fromStdString(withoutID.dump()),
                 u"{\"date\":\"2024-03-05 14:07:09.250\",\"tool\":\"list_files\",\"bookmark\":\"Web server\","
                 u"\"detail\":\"path=/var/www\",\"success\":false,\"message\":\"refused: read only\"}"_s);
        QCOMPARE(withoutID.get<McpLogEntry>(), entry);

        entry.id = 42;
        const Json withID = entry;
        // The id is written first. With keys sorted by name, "bookmark" would come first instead.
        QCOMPARE(withID.begin().key(), std::string("id"));
        QCOMPARE(withID.at("id").get<qint64>(), qint64(42));
        QCOMPARE(withID.get<McpLogEntry>(), entry);

        Json nullID = withID;
        // An explicit null reads as no id, just like a missing key.
        nullID["id"] = nullptr;
        QVERIFY(!nullID.get<McpLogEntry>().id.has_value());
    }

    void unreadableLogEntry_data()
    {
        QTest::addColumn<QString>("key");
        // The id is not in this list because an entry may lack it.
        for (const char* key : {"date", "tool", "bookmark", "detail", "success", "message"})
            QTest::newRow(key) << QString::fromLatin1(key);
    }
    void unreadableLogEntry()
    {
        QFETCH(QString, key);
        McpLogEntry entry = sampleLogEntry();
        // With the id present, the erased key is the only thing missing from the entry.
        entry.id = 7;
        Json json = entry;
        json.erase(key.toStdString());
        QVERIFY_THROWS_EXCEPTION(Json::exception, json.get<McpLogEntry>());
    }

    // Entries with the same content differ when only one has an id, or when the ids are 1 and 2.
    void logEntryEqualityIncludesID()
    {
        McpLogEntry stored = sampleLogEntry();
        stored.id = 1;
        QVERIFY(stored != sampleLogEntry());
        McpLogEntry other = stored;
        other.id = 2;
        QVERIFY(stored != other);
        other.id = 1;
        QCOMPARE(stored, other);
        QCOMPARE(qHash(stored), qHash(other));
        QCOMPARE((QSet<McpLogEntry>{stored, sampleLogEntry(), stored}).size(), 2);
    }

    void resolve_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("resolved"); // "<none>": nothing
        QTest::newRow("lone tilde") << u"~"_s << m_home;
        QTest::newRow("tilde and slash") << u"~/"_s << m_home;
        QTest::newRow("below the tilde") << u"~/Projects"_s << m_home + u"/Projects"_s;
        // The dot is dropped, the dot-dot cancels the first Projects and the closing slash goes,
        // which leaves the home folder followed by /Projects.
        QTest::newRow("dot and dot-dot") << m_home + u"/./Projects/../Projects/"_s << m_home + u"/Projects"_s;
        QTest::newRow("link followed") << m_home + u"/keys"_s << m_home + u"/.ssh"_s;
        QTest::newRow("a file resolves too") << m_home + u"/notes.txt"_s << m_home + u"/notes.txt"_s;
        QTest::newRow("missing component") << m_home + u"/missing/x"_s << u"<none>"_s;
        QTest::newRow("dangling link") << m_home + u"/dangling"_s << u"<none>"_s;
        QTest::newRow("empty") << QString() << u"<none>"_s;
        // Only a tilde alone or before a slash stands for the home folder. "~anna" is an ordinary
        // name, and nothing of that name is found.
        QTest::newRow("named user's tilde is not expanded") << u"~anna/Projects"_s << u"<none>"_s;
        QTest::newRow("tilde inside is literal") << m_home + u"/~"_s << u"<none>"_s;
        // Cut at the NUL this would name the home folder.
        QTest::newRow("NUL inside") << m_home + QChar(u'\0') + u"/whatever"_s << u"<none>"_s;
    }
    void resolve()
    {
        QFETCH(QString, path);
        QFETCH(QString, resolved);
        const std::optional<QString> result = McpLocalFolderPolicy::resolve(path);
        QCOMPARE(result.value_or(u"<none>"_s), resolved);
    }

    void objection_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("home"); // "<home>": the fixture's home folder
        QTest::addColumn<int>("rule");     // 0: may be shared

        const QString home = u"<home>"_s;
        // Does not exist and lies in none of the system folders below, so those rows do not depend
        // on the home of whoever runs the tests.
        const QString elsewhere = u"/nonexistent/home/nobody"_s;

        QTest::newRow("a project folder") << m_home + u"/Projects"_s << home << 0;
        QTest::newRow("a project folder via tilde") << u"~/Projects"_s << home << 0;
        QTest::newRow("outside the home folder") << m_other + u"/data"_s << home << 0;
        // Judged by its target, which is an ordinary project folder.
        QTest::newRow("link to a project folder") << m_other + u"/projects-link"_s << home << 0;
        QTest::newRow("/tmp") << u"/tmp"_s << elsewhere << 0;
        QTest::newRow("/mnt, like another volume") << u"/mnt"_s << elsewhere << 0;
        QTest::newRow("/srv") << u"/srv"_s << elsewhere << 0;

        QTest::newRow("missing") << m_home + u"/missing"_s << home << 1;
        // The refusal quotes "~/missing" as typed, not the expanded path.
        QTest::newRow("missing, quoted with its tilde") << u"~/missing"_s << home << 1;
        QTest::newRow("empty path") << QString() << home << 1;
        QTest::newRow("NUL inside") << m_home + QChar(u'\0') + u"/x"_s << home << 1;

        QTest::newRow("a file") << m_home + u"/notes.txt"_s << home << 2;
        QTest::newRow("a file, quoted with its tilde") << u"~/notes.txt"_s << home << 2;
        // Exists, but is a device and not a folder, so it gets the same refusal as a plain file.
        QTest::newRow("/dev/null") << u"/dev/null"_s << elsewhere << 2;

        QTest::newRow("the home folder") << m_home << home << 3;
        QTest::newRow("the home folder with a trailing slash") << m_home + u"/"_s << home << 3;
        QTest::newRow("lone tilde") << u"~"_s << home << 3;
        // Resolves to the parent of anna. Sharing it would include the home folder, so it is
        // refused like the home folder itself.
        QTest::newRow("the folder above home") << m_home + u"/.."_s << home << 3;
        QTest::newRow("two folders above home") << m_home + u"/../.."_s << home << 3;
        QTest::newRow("root") << u"/"_s << elsewhere << 3;
        // The home argument may hold a tilde too; it expands through HOME to m_home.
        QTest::newRow("home given as tilde") << m_home << u"~"_s << 3;
        QTest::newRow("home unresolvable, compared without case")
            << m_home << m_home.toUpper() << 3;
        // The link resolves to Projects, so the path m_home lies above that home and is refused.
        // Compared by its unresolved text, the link would not lie below m_home at all.
        QTest::newRow("home given through a link, above it")
            << m_home << m_other + u"/projects-link"_s << 3;

        QTest::newRow("/etc") << u"/etc"_s << elsewhere << 4;
        QTest::newRow("inside /etc") << u"/etc/ssh"_s << elsewhere << 4;
        QTest::newRow("/usr/share") << u"/usr/share"_s << elsewhere << 4;
        QTest::newRow("/bin resolves into /usr") << u"/bin"_s << elsewhere << 4;
        QTest::newRow("/lib resolves into /usr") << u"/lib"_s << elsewhere << 4;
        // Refused although /tmp is allowed above.
        QTest::newRow("/var/tmp") << u"/var/tmp"_s << elsewhere << 4;
        QTest::newRow("/proc/self") << u"/proc/self"_s << elsewhere << 4;
        QTest::newRow("/sys") << u"/sys"_s << elsewhere << 4;
        QTest::newRow("/run") << u"/run"_s << elsewhere << 4;
        QTest::newRow("/boot") << u"/boot"_s << elsewhere << 4;
        QTest::newRow("/opt") << u"/opt"_s << elsewhere << 4;
        QTest::newRow("/root") << u"/root"_s << elsewhere << 4;
        // The rules look at the resolved path, which is "/" here, so the refusal is the one for
        // folders above home and not the one for system folders.
        QTest::newRow("/etc/.. is the root") << u"/etc/.."_s << elsewhere << 3;

        QTest::newRow("~/.ssh") << u"~/.ssh"_s << home << 5;
        QTest::newRow("link to ~/.ssh") << m_home + u"/keys"_s << home << 5;
        // Lying in a folder that may be shared does not help a hidden one.
        QTest::newRow("hidden folder inside a project") << m_home + u"/Projects/.git"_s << home << 5;
        QTest::newRow("hidden folder outside home") << m_other + u"/.cache"_s << home << 5;
    }
    void objection()
    {
        QFETCH(QString, path);
        QFETCH(QString, home);
        QFETCH(int, rule);
        // Only the marker is replaced; other values such as "~" reach the policy as written in the
        // row.
        if (home == u"<home>"_s)
            home = m_home;
        for (const bool german : {true, false}) {
            LanguageScope scope({german ? u"de-DE"_s : u"en-US"_s});
            const std::optional<QString> result = McpLocalFolderPolicy::objection(path, home);
            const McpLocalFolderPolicy::Approval approval = McpLocalFolderPolicy::approve(path, home);
            // objection() and approve() have to give the same answer for the same path and home.
            QCOMPARE(approval.objection, result);
            if (rule == 0) {
                QVERIFY2(!result, qPrintable(result.value_or(QString())));
                // What was checked is what a grant keeps: the resolved folder.
                QCOMPARE(approval.resolvedPath, McpLocalFolderPolicy::resolve(path));
            } else {
                QCOMPARE(result.value_or(u"<nothing>"_s), refusal(rule, path, german));
                // A refused folder comes without a resolved path, so a caller has nothing to store
                // by mistake.
                QVERIFY(!approval.resolvedPath);
            }
        }
    }

    // Hidden only in the home folder's own path: the rule looks at every component.
    void hiddenComponentAboveTheFolderCounts()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString base = QFileInfo(dir.path()).canonicalFilePath();
        // The last component is visible and only its parent is hidden, so a check of the folder's
        // own name would miss it.
        makeDir(base + u"/.hidden/visible"_s);
        LanguageScope scope({u"en-US"_s});
        QCOMPARE(McpLocalFolderPolicy::objection(base + u"/.hidden/visible"_s, m_home).value_or(QString()),
                 refusal(5, {}, false));
    }
};

// These tests need files and an environment but no window, so the main() without a GUI is enough.
QTEST_GUILESS_MAIN(MCPAccessTests)
#include "MCPAccessTests.moc"
