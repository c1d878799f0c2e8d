// The AI access settings on a real database file: the registration texts, the server-folder
// field's commit rule, grants as the controls change them (in order, also when changes
// follow each other before a write is done), shared local folders checked and kept resolved,
// and the log.

#include <QtTest>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <nlohmann/json.hpp>

#include <memory>

#include "Database.hpp"
#include "L10n.hpp"
#include "Settings/McpRegistration.hpp"
#include "Settings/McpSettingsModel.hpp"
#include "Support/AppTestSupport.hpp"
#include "Support/RunTask.hpp"

using namespace pemo;
using namespace pemo::testing;
using namespace Qt::Literals::StringLiterals;

// The limit of a wait for a state: a busy machine may take long, and only a state that never
// comes should fail.
constexpr int waitMs = 30000;

// Runs the AI access settings model against a fresh SQLite file in a temporary folder, with
// scripted answers in place of the folder chooser. A test changes something through the model,
// runs the returned task to its end and then compares two views: what the model shows and what the
// database holds. The bookmark is saved during setup because the database refuses a grant without
// one. The free functions for registration texts, typed folders and row texts are checked in
// between and need no stored state.
class McpSettingsTests : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> folder;
    // Shared with the model; the tests also read it directly, so a change that reached the model's
    // memory but not the file is noticed.
    std::shared_ptr<PemoDatabase> db;
    // Paths pushed to its folders list answer the next folder choosers, an empty list acts as
    // Cancel, and folderTitles records the titles the chooser was opened with.
    std::shared_ptr<ScriptedPrompts> service;
    std::shared_ptr<McpSettingsModel> model;
    // Has a row in the database from init on, so grants for its id can be stored.
    Bookmark bookmark;
    QString home; // a home folder of the test's own, resolved

    // Creates missing parents too and accepts a folder that already exists. The path comes back
    // unresolved, so a caller that compares it with a resolved one has to canonicalise it first.
    QString makeFolder(const QString& relative) const
    {
        const QString path = folder->filePath(relative);
        QDir().mkpath(path);
        return path;
    }

private Q_SLOTS:
    // Qt Test calls this before each test and before each row of a table, so no grant, log entry
    // or link carries over from one row to the next.
    void init()
    {
        folder = std::make_unique<QTemporaryDir>();
        QVERIFY(folder->isValid());
        db = std::make_shared<PemoDatabase>(folder->filePath(u"pemo.sqlite"_s));
        service = std::make_shared<ScriptedPrompts>();
        // canonicalFilePath returns an empty string for a path that does not exist, so the folder
        // has to be made before it is resolved.
        home = QFileInfo(makeFolder(u"home"_s)).canonicalFilePath();
        model = McpSettingsModel::create(db, std::make_shared<Prompts>(service), home);
        bookmark = bookmarkOf(ProtocolKind::sftp, AuthMethod::password, u"deploy"_s);
        db->save(bookmark);
    }

    void cleanup()
    {
        QVERIFY(testing::released(model));
    }

    // The path is wrapped in single quotes for a POSIX shell. A single quote cannot be escaped
    // inside them, so it closes the quotes, adds \' and opens them again: It's becomes 'It'\''s'.
    // The doubled backslashes in the literals are one backslash each.
    void registrationCommand_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("command");
        QTest::newRow("a quote") << u"/A/It's X/pemo"_s
                                 << u"claude mcp add --scope user ftp-pemo -- '/A/It'\\''s X/pemo' mcp"_s;
        QTest::newRow("spaces need nothing more") << u"/opt/ftp pemo/bin/pemo"_s
                                                  << u"claude mcp add --scope user ftp-pemo -- '/opt/ftp pemo/bin/pemo' mcp"_s;
        QTest::newRow("two quotes") << u"/a'b'c"_s << u"claude mcp add --scope user ftp-pemo -- '/a'\\''b'\\''c' mcp"_s;
        // Inside single quotes the shell expands neither $() nor backticks nor backslashes, so the
        // path is expected unchanged. Its end is a backslash and the letter n, not a line break.
        QTest::newRow("shell characters stay quoted")
            << u"/x/$(rm -rf ~)`id`\\n"_s << u"claude mcp add --scope user ftp-pemo -- '/x/$(rm -rf ~)`id`\\n' mcp"_s;
    }
    void registrationCommand()
    {
        QFETCH(QString, path);
        QFETCH(QString, command);
        // The namespace is needed: inside the class the plain name finds the test slot, which
        // hides the free function.
        QCOMPARE(pemo::registrationCommand(path), command);
    }

    void registrationJson_data()
    {
        QTest::addColumn<QString>("path");
        QTest::newRow("plain") << u"/usr/lib/ftp-pemo/pemo"_s;
        QTest::newRow("a quote and spaces") << u"/A/It's X/pemo"_s;
        QTest::newRow("not ASCII") << u"/home/jörg/Программы/pemo"_s;
        QTest::newRow("a double quote and a backslash") << u"/a\"b\\c/pemo"_s;
    }
    void registrationJson()
    {
        QFETCH(QString, path);
        const QString text = pemo::registrationJson(path);
        // ordered_json keeps the members in the order of the text. The plain json type sorts its
        // keys, which would put args before command whatever was written.
        const nlohmann::ordered_json parsed = nlohmann::ordered_json::parse(text.toStdString());
        // Exactly one server of two members, args before command.
        QCOMPARE(parsed.size(), 1u);
        // The non-const operator[] adds a null member for a missing key, and a null has size 0, so
        // a missing "mcpServers" fails here.
        QCOMPARE(parsed["mcpServers"].size(), 1u);
        const nlohmann::ordered_json& server = parsed["mcpServers"]["ftp-pemo"];
        QCOMPARE(server.size(), 2u);
        QCOMPARE(server.begin().key(), std::string("args"));
        QCOMPARE(server["args"], nlohmann::ordered_json::array({"mcp"}));
        // Compared after parsing, so quotes, backslashes and non-ASCII letters have to survive the
        // whole way through UTF-8 and JSON escaping.
        QCOMPARE(QString::fromStdString(server["command"].get<std::string>()), path);
        // Pretty-printed, with the path's slashes and letters as they are.
        QVERIFY(text.contains(u'\n'));
        // An escaped slash is valid JSON and parses back to the same path, so only the raw text
        // can reveal it.
        QVERIFY(!text.contains(u"\\/"_s));
        // A double quote is escaped in the text, so such a path cannot appear there letter for
        // letter; the parsed comparison above covers that row.
        if (!path.contains(u'"'))
            QVERIFY2(text.contains(u'"' + path + u'"'), qPrintable(text));
    }

    // Blanks and tabs are cut from both ends, and the rest is committed only if it differs from
    // the stored text: "  /srv  " over "" gives "/srv", and the same input over "/srv" gives
    // nothing. An emptied field is a real commit, since it clears the stored folder.
    void committedText_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("committed"); // "<nothing>": no commit
        QTest::newRow("spaces around") << u"  /srv  "_s << u""_s << u"/srv"_s;
        QTest::newRow("Return again") << u"  /srv  "_s << u"/srv"_s << u"<nothing>"_s;
        QTest::newRow("unchanged") << u"/srv"_s << u"/srv"_s << u"<nothing>"_s;
        QTest::newRow("emptied") << u""_s << u"/srv"_s << u""_s;
        QTest::newRow("only blanks is empty") << u" \t "_s << u"/srv"_s << u""_s;
        QTest::newRow("tabs around, space inside") << u"\t/srv/a b\t"_s << u""_s << u"/srv/a b"_s;
        QTest::newRow("line breaks stay") << u"/srv\n"_s << u"/srv"_s << u"/srv\n"_s;
    }
    void committedText()
    {
        QFETCH(QString, typed);
        QFETCH(QString, stored);
        QFETCH(QString, committed);
        // The marker keeps no commit apart from a commit of empty text, which would look alike if
        // the fallback were an empty string.
        QCOMPARE(pemo::committedText(typed, stored).value_or(u"<nothing>"_s), committed);
    }

    void rowTexts()
    {
        Bookmark web = bookmark;
        web.remoteStartPath = u"/var/www"_s;
        // The placeholder says what an empty field stands for: the bookmark's start path, or the
        // home folder when it has none.
        QCOMPARE(serverFolderPlaceholder(web), L(u"leer = /var/www"_s, u"empty = /var/www"_s));
        web.remoteStartPath.clear();
        QCOMPARE(serverFolderPlaceholder(web), L(u"leer = Benutzerordner"_s, u"empty = home folder"_s));

        McpLogEntry entry{1, QDateTime::currentDateTimeUtc(), u"read_file"_s, u"Web"_s, u"/etc/x"_s, true, u"ok"_s};
        QCOMPARE(mcpLogHeadline(entry), u"read_file  Web"_s);
        // A successful entry leaves out its message "ok"; a failed one puts the message before the
        // path.
        QCOMPARE(mcpLogDetail(entry), u"/etc/x"_s);
        entry.success = false;
        entry.message = u"outside the shared folder"_s;
        QCOMPARE(mcpLogDetail(entry), u"outside the shared folder  /etc/x"_s);

        QCOMPARE(abbreviatedPath(home + u"/Projects"_s, home), u"~/Projects"_s);
        QCOMPARE(abbreviatedPath(home, home), u"~"_s);
        // The shared beginning must end at a path separator. A bare prefix test would turn this
        // sibling of the home folder into "~-other/x".
        QCOMPARE(abbreviatedPath(home + u"-other/x"_s, home), home + u"-other/x"_s);
    }

    // Read only stores a default grant changed in its access; No access again keeps what was
    // shared, which is there again with the next grant.
    void accessKeepsTheSharedFolders()
    {
        // Nothing is stored yet, and the model answers with a default grant whose access is off.
        QVERIFY(!model->hasStoredGrant(bookmark.id));
        QCOMPARE(model->grant(bookmark.id).access, McpAccess::off);
        testing::run(model->setAccess(bookmark.id, McpAccess::read));
        QCOMPARE(db->mcpGrant(bookmark.id), std::optional(McpGrant{bookmark.id, McpAccess::read, {}, {}, false}));

        const QString project = makeFolder(u"home/Projects"_s);
        service->folders.push_back(project);
        testing::run(model->addFolder(bookmark.id));
        QCOMPARE(service->folderTitles, std::vector{L(u"Lokalen Ordner freigeben"_s, u"Share a local folder"_s)});
        testing::run(model->setAccess(bookmark.id, McpAccess::off));
        QCOMPARE(db->mcpGrant(bookmark.id)->access, McpAccess::off);
        QCOMPARE(db->mcpGrant(bookmark.id)->localFolders, QStringList{project});

        testing::run(model->setAccess(bookmark.id, McpAccess::write));
        // Reads the grants back from the database, so the next comparison also covers what a later
        // start would show.
        testing::run(model->load());
        // The extra parentheses keep the preprocessor from splitting the braced list into several
        // macro arguments at its commas.
        QCOMPARE(model->grant(bookmark.id), (McpGrant{bookmark.id, McpAccess::write, {}, {project}, false}));
        QVERIFY(!model->error());
    }

    // Changes that follow each other before the first write is done all arrive, the newest
    // last.
    void quickChangesAreWrittenInOrder()
    {
        // The four tasks are all created before the first one is run. The access goes to write and
        // ends at read, so a lost or reordered change would show in the result.
        auto access = model->setAccess(bookmark.id, McpAccess::write);
        auto hidden = model->setAllowHidden(bookmark.id, true);
        auto root = model->commitServerFolder(bookmark.id, u"/srv"_s);
        auto back = model->setAccess(bookmark.id, McpAccess::read);
        // The controls show the newest change at once.
        QCOMPARE(model->grant(bookmark.id), (McpGrant{bookmark.id, McpAccess::read, u"/srv"_s, {}, true}));
        testing::run(std::move(access));
        testing::run(std::move(hidden));
        testing::run(std::move(root));
        testing::run(std::move(back));
        // Waits with the event loop running until the file holds the final grant: the last access,
        // with the folder and the hidden flag from the changes in between.
        QTRY_COMPARE_WITH_TIMEOUT(db->mcpGrant(bookmark.id),
                                  std::optional(McpGrant{bookmark.id, McpAccess::read, u"/srv"_s, {}, true}), waitMs);
        QTRY_VERIFY_WITH_TIMEOUT(model->hasStoredGrant(bookmark.id), waitMs);
        QCOMPARE(model->grant(bookmark.id), *db->mcpGrant(bookmark.id));
    }

    // A grant the database refuses (its bookmark is gone) shows the failure and the stored
    // grant again.
    void aFailedSaveKeepsTheStoredGrant()
    {
        // No bookmark was saved under this id, which is what makes the database refuse the grant.
        const QUuid gone = QUuid::createUuid();
        testing::run(model->setAccess(gone, McpAccess::read));
        QVERIFY(model->error());
        QVERIFY(!model->error()->isEmpty());
        // The attempted read access is taken back, so the controls do not show a grant that was
        // never stored.
        QCOMPARE(model->grant(gone).access, McpAccess::off);
        QVERIFY(!db->mcpGrant(gone));

        // The next successful save clears it.
        testing::run(model->setAccess(bookmark.id, McpAccess::read));
        QVERIFY2(!model->error(), qPrintable(model->error().value_or(QString())));
    }

    // The resolved target is judged, not the path as chosen: home/etc-link lies in the home folder
    // but leads to /etc and is refused. The home folder itself, a hidden folder in it and a
    // missing folder are refused as well.
    void sharedFolders_data()
    {
        QTest::addColumn<QString>("chosen"); // relative to the test folder, or absolute
        QTest::addColumn<QString>("stored"); // "": nothing stored
        QTest::addColumn<bool>("refused");
        QTest::newRow("a project folder") << u"home/Projects"_s << u"home/Projects"_s << false;
        QTest::newRow("through a link, kept resolved") << u"home/link-to-projects"_s << u"home/Projects"_s << false;
        QTest::newRow("with dots, kept resolved") << u"home/Projects/../Projects/."_s << u"home/Projects"_s << false;
        QTest::newRow("a link to /etc") << u"home/etc-link"_s << u""_s << true;
        QTest::newRow("the home folder") << u"home"_s << u""_s << true;
        QTest::newRow("a hidden folder") << u"home/.ssh"_s << u""_s << true;
        QTest::newRow("missing") << u"home/missing"_s << u""_s << true;
    }
    void sharedFolders()
    {
        QFETCH(QString, chosen);
        QFETCH(QString, stored);
        QFETCH(bool, refused);
        makeFolder(u"home/Projects"_s);
        makeFolder(u"home/.ssh"_s);
        QVERIFY(QFile::link(folder->filePath(u"home/Projects"_s), folder->filePath(u"home/link-to-projects"_s)));
        QVERIFY(QFile::link(u"/etc"_s, folder->filePath(u"home/etc-link"_s)));
        // Stores a grant first, so the refused rows also have one to read the folder list from.
        testing::run(model->setAccess(bookmark.id, McpAccess::read));

        const QString path = folder->filePath(chosen);
        service->folders.push_back(path);
        testing::run(model->addFolder(bookmark.id));
        const QStringList folders = db->mcpGrant(bookmark.id)->localFolders;
        if (refused) {
            QVERIFY(folders.isEmpty());
            // Compared with the policy's own text, which keeps the test free of the wording. Two
            // empty optionals would be equal too, so the next line asks for an actual message.
            QCOMPARE(model->error(), McpLocalFolderPolicy::objection(path, home));
            QVERIFY(model->error());
        } else {
            const QString resolved = QFileInfo(folder->filePath(stored)).canonicalFilePath();
            QCOMPARE(folders, QStringList{resolved});
            QVERIFY(!model->error());
        }
    }

    // What was checked is what stays shared: re-pointing the chosen link later widens nothing.
    void aRepointedLinkDoesNotWidenTheGrant()
    {
        const QString project = QFileInfo(makeFolder(u"home/Projects"_s)).canonicalFilePath();
        const QString link = folder->filePath(u"home/current"_s);
        QVERIFY(QFile::link(project, link));
        testing::run(model->setAccess(bookmark.id, McpAccess::write));
        service->folders.push_back(link);
        testing::run(model->addFolder(bookmark.id));
        // Removes the link itself; the folder it led to stays.
        QVERIFY(QFile::remove(link));
        QVERIFY(QFile::link(u"/etc"_s, link));
        // The stored path is that of the project and does not go through the link, so the link's
        // new target has no part in the grant.
        QCOMPARE(db->mcpGrant(bookmark.id)->localFolders, QStringList{project});
    }

    void addingAndRemovingFolders()
    {
        const QString project = QFileInfo(makeFolder(u"home/Projects"_s)).canonicalFilePath();
        const QString other = QFileInfo(makeFolder(u"home/Other"_s)).canonicalFilePath();
        // Written past the model, because addFolder does not add a folder that is already listed
        // and so could not produce the duplicate. The model learns of it through load().
        db->save(McpGrant{bookmark.id, McpAccess::read, {}, {project, other, project}, false});
        testing::run(model->load());

        // Cancelling the chooser and choosing a listed folder change nothing and say nothing.
        testing::run(model->addFolder(bookmark.id));
        service->folders.push_back(other);
        testing::run(model->addFolder(bookmark.id));
        // The duplicate is still there: a refused addition does not tidy the list either.
        QCOMPARE(db->mcpGrant(bookmark.id)->localFolders, (QStringList{project, other, project}));
        QVERIFY(!model->error());

        // Removing a folder listed twice removes both.
        testing::run(model->removeFolder(bookmark.id, project));
        QCOMPARE(db->mcpGrant(bookmark.id)->localFolders, QStringList{other});
    }

    // A new database starts with the switch off. Each flip is checked in the database and in the
    // model, since either could keep the old value.
    void theSwitch()
    {
        testing::run(model->load());
        QVERIFY(!model->enabled());
        testing::run(model->setEnabled(true));
        QVERIFY(db->mcpEnabled());
        QVERIFY(model->enabled());
        testing::run(model->setEnabled(false));
        QVERIFY(!db->mcpEnabled());
        QVERIFY(!model->enabled());
    }

    void theLogShowsTheFiftyNewest()
    {
        const QDateTime start = QDateTime::currentDateTimeUtc();
        // The entries are one second apart, so their times alone settle which is newest. Of 60 the
        // newest 50 are shown, which runs from 60 down to 60 - 50 + 1 = 11.
        for (int i = 1; i <= 60; ++i)
            db->appendMcpLog(McpLogEntry{std::nullopt, start.addSecs(i), u"list"_s, u"Files"_s, u"/call-%1"_s.arg(i),
                                         i % 2 == 0, QString()});
        testing::run(model->load());
        QCOMPARE(model->entries().size(), 50);
        QCOMPARE(model->entries().first().detail, u"/call-60"_s);
        // Entry 11 is odd and therefore failed, with an empty message; its detail is the bare
        // path, without a separator in front.
        QCOMPARE(model->entries().last().detail, u"/call-11"_s);

        testing::run(model->clearLog());
        QVERIFY(model->entries().isEmpty());
        // The limit of 100 lies above the 60 entries written, so any that survived the clearing
        // would be returned.
        QVERIFY(db->mcpLog(100).isEmpty());
    }
};

QTEST_GUILESS_MAIN(McpSettingsTests)
#include "McpSettingsTests.moc"
