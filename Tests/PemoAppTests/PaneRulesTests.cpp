// The file panes' rules: footer texts, the server pane's panels, typed paths, the context
// menus with what their entries ask for, and the permissions editor.

#include <QtTest>

#include <QDir>

#include <pwd.h>
#include <unistd.h>

#include "Panes/PaneMenus.hpp"
#include "Panes/PaneTexts.hpp"
#include "Panes/PermissionsEditor.hpp"
#include "Support/LanguageScope.hpp"

using namespace pemo;
using pemo::testing::LanguageScope;
using namespace Qt::Literals::StringLiterals;

// Checks the rules behind the file panes without opening a pane: texts and panels come back as
// values, and menus as lists of entries that can be compared line by line. A menu entry does its
// work by handing a PaneRequest to the dispatch function it was built with, and PaneMenus::command
// then says whether a menu bar command stands for that request. The permissions editor is driven
// like its dialog, by typed text and checkboxes, and asked which mode it would apply. English is
// set before each test, and German tests override it in their own scope. This optional is a table
// column and needs the metatype.
Q_DECLARE_METATYPE(std::optional<quint16>)

namespace {

// The name is the part after the last slash, as a listing would give it. The permissions stay
// unset, so an editor opened on such a file starts from its default mode.
FileItem file(const QString& path, qint64 size = 0)
{
    return {path.section(u'/', -1), path, false, false, size, {}, {}};
}

// The size is deliberately not zero: the footer test can then show that a folder's own 4096 bytes
// are left out of the sum.
FileItem folder(const QString& path)
{
    return {path.section(u'/', -1), path, true, false, 4096, {}, {}};
}

// Each entry as "title|symbol|on" (or "off"), a separator as "-".
QStringList described(const QList<MenuEntry>& entries)
{
    // One string per entry lets a whole menu be compared at once, so a wrong order, symbol or
    // enabled state shows up together with its neighbours.
    QStringList lines;
    for (const MenuEntry& entry : entries)
        lines << (entry.kind == MenuEntry::Kind::separator
                      ? u"-"_s
                      : entry.title + u'|' + entry.symbol + u'|' + (entry.enabled ? u"on"_s : u"off"_s));
    return lines;
}

// Returns a reference into the given list. The list must outlive its use: either it has a name, or
// the handler is called within the same expression that builds the menu.
const MenuEntry& entryTitled(const QList<MenuEntry>& entries, const QString& title)
{
    for (const MenuEntry& entry : entries)
        if (entry.title == title)
            return entry;
    // Ends the process, so a mistyped title cannot pass for a missing feature, and no return value
    // is needed after it.
    qFatal("no such entry");
}

} // namespace

// The private slots are found and run by Qt Test. init() and cleanupTestCase() are reserved names:
// the first runs before each test and each table row, the second once after the last test.
class PaneRulesTests : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // English for every test; a test that checks German texts does so at its end.
    void init()
    {
        // Set anew each time, so no test depends on the language of the machine or on what ran
        // before it.
        L10n::setPreferredLanguagesSource([] { return QStringList{u"en-US"_s}; });
    }
    // Takes the source out again by setting an empty function.
    void cleanupTestCase() { L10n::setPreferredLanguagesSource({}); }

    // The first number is what is shown, the second what is listed, and "of" appears when they
    // differ: (5, 5) gives "5 items", (3, 5) gives "3 of 5 items". One entry is still "1 items",
    // and large numbers get no thousands separator.
    void theFooterCountsListedShownAndSelectedEntries()
    {
        QCOMPARE(PaneTexts::count(5, 5), u"5 items"_s);
        QCOMPARE(PaneTexts::count(3, 5), u"3 of 5 items"_s);
        QCOMPARE(PaneTexts::count(1, 1), u"1 items"_s);
        QCOMPARE(PaneTexts::count(0, 0), u"0 items"_s);
        QCOMPARE(PaneTexts::count(1234, 5000), u"1234 of 5000 items"_s);

        // No selection gives no text at all, not "0 selected".
        QCOMPARE(PaneTexts::selection({}), std::nullopt);
        // Folders count as entries and add no bytes; the sum does not overflow 32 bits.
        const QList<FileItem> selected{folder(u"/srv/a"_s), file(u"/srv/b"_s, 3'000'000'000),
                                       file(u"/srv/c"_s, 2'000'000'000)};
        QCOMPARE(PaneTexts::selection(selected), u"3 selected, "_s + Format::bytes(5'000'000'000));
        // The folder's 4096 bytes do not count, so the sum is zero although one entry is selected.
        QCOMPARE(PaneTexts::selection({folder(u"/srv/a"_s)}), u"1 selected, "_s + Format::bytes(0));

        // Holds from here to the end of the function, so the English checks have to stay above it.
        const LanguageScope german{u"de-DE"_s};
        QCOMPARE(PaneTexts::count(1, 1), u"1 Objekte"_s);
        // German needs another ending after "von": "Objekten" here, but "Objekte" when everything
        // is shown.
        QCOMPARE(PaneTexts::count(3, 5), u"3 von 5 Objekten"_s);
        QCOMPARE(PaneTexts::selection({file(u"/a"_s, 10)}), u"1 ausgewählt, "_s + Format::bytes(10));
    }

    void theServerPaneShowsAPanelForEachStateButConnected()
    {
        using Button = PaneTexts::RemotePanel::Button;
        using Status = SessionModel::Status;
        Bookmark bookmark{};
        bookmark.name = u"Web"_s;
        bookmark.host = u"files.example.org"_s;

        // Without a panel the pane is free for the file list, so connected is the one state that
        // returns nothing.
        QCOMPARE(PaneTexts::remotePanel(Status::connected(), bookmark), std::nullopt);

        const auto idle = PaneTexts::remotePanel(Status::disconnected(), std::nullopt);
        // Checks that there is a panel before the lines below dereference it.
        QVERIFY(idle && !idle->connecting);
        QCOMPARE(idle->title, u"Not connected"_s);
        QCOMPARE(idle->symbol, u"bolt.horizontal.circle"_s);
        QCOMPARE(idle->description, u"Pick a bookmark on the left or connect quickly with Ctrl+K."_s);
        QCOMPARE(idle->buttons, (QList<Button>{Button::quickConnect, Button::newBookmark}));

        const auto connecting = PaneTexts::remotePanel(Status::connecting(), bookmark);
        // While connecting there is nothing to press, so the panel has the flag and the text but
        // no buttons.
        QVERIFY(connecting && connecting->connecting && connecting->buttons.isEmpty());
        QCOMPARE(connecting->description, u"Connecting to files.example.org …"_s);
        // Without a bookmark the host is empty, which leaves two spaces in front of the ellipsis.
        QCOMPARE(PaneTexts::remotePanel(Status::connecting(), std::nullopt)->description, u"Connecting to  …"_s);

        const auto failed = PaneTexts::remotePanel(Status::failed(u"<b>refused</b>"_s), bookmark);
        QCOMPARE(failed->title, u"Connection failed"_s);
        QCOMPARE(failed->symbol, u"exclamationmark.triangle"_s);
        // The failure text passes through unchanged, angle brackets included; the rule neither
        // strips nor converts markup.
        QCOMPARE(failed->description, u"<b>refused</b>"_s);
        QCOMPARE(failed->buttons, (QList<Button>{Button::tryAgain, Button::editBookmark}));
        // After the session lost its bookmark there is nothing to retry or edit.
        QVERIFY(PaneTexts::remotePanel(Status::failed(u"gone"_s), std::nullopt)->buttons.isEmpty());

        QCOMPARE(PaneTexts::buttonTitle(Button::quickConnect), u"Quick Connect…"_s);
        QCOMPARE(PaneTexts::buttonTitle(Button::editBookmark), u"Edit bookmark…"_s);
    }

    // Name and symbol fall back one by one: an empty name gives the host, an empty symbol gives
    // "server.rack". With no bookmark at all the title is "Server".
    void theServerHeaderNamesTheBookmark()
    {
        Bookmark bookmark{};
        bookmark.host = u"files.example.org"_s;
        QCOMPARE(PaneTexts::remoteTitle(bookmark), u"files.example.org"_s);
        QCOMPARE(PaneTexts::remoteSymbol(bookmark), u"server.rack"_s);
        bookmark.name = u"Web"_s;
        bookmark.symbol = u"globe"_s;
        QCOMPARE(PaneTexts::remoteTitle(bookmark), u"Web"_s);
        QCOMPARE(PaneTexts::remoteSymbol(bookmark), u"globe"_s);
        QCOMPARE(PaneTexts::remoteTitle(std::nullopt), u"Server"_s);
        QCOMPARE(PaneTexts::filterLabel(u"Web"_s), u"Filter Web"_s);
        QCOMPARE(PaneTexts::pathLabel(u"Local"_s), u"Path Local"_s);
    }

    // The expected paths depend on who runs the test and from where, so they are worked out here
    // instead of being written as literals.
    void typedLocalPathsAndUp_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("folder");
        const QString home = QDir::homePath();
        const passwd* me = getpwuid(getuid());
        QVERIFY(me);
        const QString name = QString::fromLocal8Bit(me->pw_name);
        // A plain "~" follows QDir::homePath(), which honours the HOME variable, while "~name"
        // follows the user database. The two can differ, so each row takes its expectation from
        // its own source.
        const QString ownHome = QString::fromLocal8Bit(me->pw_dir);
        QTest::newRow("~/Docs") << u"~/Docs"_s << home + u"/Docs"_s;
        QTest::newRow("~") << u"~"_s << home;
        QTest::newRow("~name/Docs") << u"~"_s + name + u"/Docs"_s << QDir::cleanPath(ownHome + u"/Docs"_s);
        // A name the system does not know is not expanded; the text is then an ordinary relative
        // path that happens to begin with a tilde.
        QTest::newRow("unknown user") << u"~no-such-user-here/x"_s
                                      << QDir::current().absoluteFilePath(u"~no-such-user-here/x"_s);
        // The path is cleaned as well: the "." step and the trailing slash disappear.
        QTest::newRow("absolute") << u"/usr/./share/"_s << u"/usr/share"_s;
        QTest::newRow("relative") << u"docs"_s << QDir::current().absoluteFilePath(u"docs"_s);
    }

    void typedLocalPathsAndUp()
    {
        QFETCH(QString, typed);
        QFETCH(QString, folder);
        QCOMPARE(PaneTexts::localPathEntry(typed), folder);
    }

    // The root is its own parent, so going up repeatedly comes to rest there. A trailing slash is
    // not a level of its own: "/usr/share/" leads to "/usr".
    void upStopsAtTheRoot()
    {
        QCOMPARE(PaneTexts::localParent(u"/"_s), u"/"_s);
        QCOMPARE(PaneTexts::localParent(u"/usr"_s), u"/"_s);
        QCOMPARE(PaneTexts::localParent(u"/usr/share/"_s), u"/usr"_s);
    }

    void withNothingSelectedBothMenusOfferNewFolderAndReload()
    {
        const QStringList expected{u"New Folder…|folder.badge.plus|on"_s, u"Reload|arrow.clockwise|on"_s};
        // An empty dispatch function is enough wherever a test reads the entries without calling a
        // handler.
        QCOMPARE(described(PaneMenus::local({}, true, {})), expected);
        QCOMPARE(described(PaneMenus::remote({}, {})), expected);
    }

    // For a folder, Preview is off while Compress and Duplicate stay on. Upload follows the second
    // argument and not the selection: the same folder gives off with false and on with true.
    void oneLocalFolder()
    {
        const QStringList expected{
            u"Upload|arrow.up.circle|off"_s,
            u"Open|arrow.up.forward.app|on"_s,
            u"Preview|eye|off"_s,
            u"Rename…|pencil|on"_s,
            u"Duplicate|plus.square.on.square|on"_s,
            u"Compress as ZIP|doc.zipper|on"_s,
            u"Show in file manager|folder|on"_s,
            u"-"_s,
            u"Move to Trash|trash|on"_s,
            u"-"_s,
            u"New Folder…|folder.badge.plus|on"_s,
            u"Reload|arrow.clockwise|on"_s,
        };
        QCOMPARE(described(PaneMenus::local({folder(u"/home/me/site"_s)}, false, {})), expected);
        QCOMPARE(described(PaneMenus::local({folder(u"/home/me/site"_s)}, true, {})).first(),
                 u"Upload|arrow.up.circle|on"_s);
    }

    // The server menu differs from the local one: it has Permissions and Copy path, it asks before
    // deleting, as the ellipsis says, and it cannot duplicate a folder.
    void oneServerFolder()
    {
        const QStringList expected{
            u"Download|arrow.down.circle|on"_s,
            u"Open|square.and.pencil|on"_s,
            u"Preview|eye|off"_s,
            u"Rename…|pencil|on"_s,
            u"Permissions…|lock.shield|on"_s,
            u"Duplicate|plus.square.on.square|off"_s,
            u"Copy path|doc.on.clipboard|on"_s,
            u"-"_s,
            u"Delete…|trash|on"_s,
            u"-"_s,
            u"New Folder…|folder.badge.plus|on"_s,
            u"Reload|arrow.clockwise|on"_s,
        };
        QCOMPARE(described(PaneMenus::remote({folder(u"/srv/www"_s)}, {})), expected);
        // A file is edited instead of opened, and previewed.
        const QStringList oneFile = described(PaneMenus::remote({file(u"/srv/index.html"_s)}, {}));
        // The entry keeps its place and symbol, and only the title changes from "Open" to "Edit in
        // editor".
        QCOMPARE(oneFile[1], u"Edit in editor|square.and.pencil|on"_s);
        QCOMPARE(oneFile[2], u"Preview|eye|on"_s);
        QCOMPARE(oneFile[5], u"Duplicate|plus.square.on.square|on"_s);
    }

    // Entries that make sense for one item, such as Rename or Permissions, drop out entirely
    // instead of being disabled.
    void severalServerEntries()
    {
        const QStringList expected{
            u"Download|arrow.down.circle|on"_s,
            u"Duplicate|plus.square.on.square|on"_s,
            u"Copy path|doc.on.clipboard|on"_s,
            u"-"_s,
            u"Delete…|trash|on"_s,
            u"-"_s,
            u"New Folder…|folder.badge.plus|on"_s,
            u"Reload|arrow.clockwise|on"_s,
        };
        QCOMPARE(described(PaneMenus::remote({file(u"/srv/a"_s), file(u"/srv/b"_s)}, {})), expected);
        // One folder in the selection is enough to turn Duplicate off for all of it.
        QCOMPARE(described(PaneMenus::remote({file(u"/srv/a"_s), folder(u"/srv/b"_s)}, {}))[1],
                 u"Duplicate|plus.square.on.square|off"_s);
    }

    // What counts is the part after the last dot, in any case, with something in front of that
    // dot. So "A.ZIP" is an archive, while ".zip" is a hidden file without an extension and
    // "a.zip.txt" ends in "txt".
    void zipEntriesFollowTheExtension_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("zip");
        QTest::newRow("capitals") << u"/x/A.ZIP"_s << true;
        QTest::newRow("plain") << u"/x/site.zip"_s << true;
        QTest::newRow("only a leading dot") << u"/x/.zip"_s << false;
        QTest::newRow("another extension last") << u"/x/a.zip.txt"_s << false;
        QTest::newRow("no dot") << u"/x/zip"_s << false;
    }

    void zipEntriesFollowTheExtension()
    {
        QFETCH(QString, path);
        QFETCH(bool, zip);
        const FileItem item = file(path);
        QCOMPARE(PaneMenus::isZip(item), zip);
        const QStringList local = described(PaneMenus::local({item}, true, {}));
        QCOMPARE(local.contains(u"View ZIP contents|list.bullet.rectangle|on"_s), zip);
        QCOMPARE(local.contains(u"Extract ZIP|shippingbox|on"_s), zip);
        // The server has no Extract entry.
        const QStringList remote = described(PaneMenus::remote({item}, {}));
        QCOMPARE(remote.contains(u"View ZIP contents|list.bullet.rectangle|on"_s), zip);
        // Looks for the word in the whole menu, so an Extract entry with another symbol or a
        // disabled one would be caught too.
        QVERIFY(!remote.join(u' ').contains(u"Extract"_s));
        if (zip) {
            // The local menu has six entries before it, ending with Compress as ZIP; the server
            // menu has five, ending with Permissions. The positions hold for one selected file.
            QCOMPARE(local.indexOf(u"View ZIP contents|list.bullet.rectangle|on"_s), 6);
            QCOMPARE(remote.indexOf(u"View ZIP contents|list.bullet.rectangle|on"_s), 5);
        }
    }

    void entriesHandTheirRequestToTheWindow()
    {
        QList<PaneRequest> requests;
        // Collects what the handlers send. The list is captured by reference, so it has to live as
        // long as the menus built with this function.
        const PaneDispatch dispatch = [&](const PaneRequest& request) { requests << request; };
        const QList<FileItem> two{file(u"/srv/a"_s), file(u"/srv/b"_s)};
        const QList<MenuEntry> remote = PaneMenus::remote(two, dispatch);
        entryTitled(remote, u"Copy path"_s).handler();
        entryTitled(remote, u"Download"_s).handler();
        entryTitled(remote, u"Reload"_s).handler();
        // Copy path carries the selected items along, while Download and Reload send just the
        // action and the side.
        QCOMPARE(requests, (QList<PaneRequest>{{PaneAction::copyPaths, PaneSide::remote, two},
                                               {PaneAction::download, PaneSide::remote, {}},
                                               {PaneAction::reload, PaneSide::remote, {}}}));
        QCOMPARE(PaneMenus::copyPathsText(two), u"/srv/a\n/srv/b"_s);
        // Paths are joined with line breaks and not escaped, so a line break inside a file name
        // stays as it is.
        QCOMPARE(PaneMenus::copyPathsText({file(u"/srv/line\nfeed"_s)}), u"/srv/line\nfeed"_s);

        requests.clear();
        const FileItem archive = file(u"/home/me/A.ZIP"_s);
        // The menu is a temporary that lives until the end of this statement, which is long enough
        // for the handler to run.
        entryTitled(PaneMenus::local({archive}, true, dispatch), u"Extract ZIP"_s).handler();
        QCOMPARE(requests, (QList<PaneRequest>{{PaneAction::extractZip, PaneSide::local, {archive}}}));
    }

    void entriesWithAMenuCommandRunIt_data()
    {
        // Action, side and command travel as plain int, so the enums need no metatype declaration;
        // the test casts them back. As a command, -1 means that there is none.
        QTest::addColumn<int>("action");
        QTest::addColumn<int>("side");
        QTest::addColumn<bool>("folderItem");
        QTest::addColumn<int>("command"); // -1: the pane's own step
        const auto row = [](const char* name, PaneAction action, PaneSide side, bool isFolder,
                            std::optional<Command> command) {
            QTest::newRow(name) << int(action) << int(side) << isFolder << (command ? int(*command) : -1);
        };
        row("upload", PaneAction::upload, PaneSide::local, false, Command::upload);
        row("download", PaneAction::download, PaneSide::remote, false, Command::download);
        row("rename", PaneAction::rename, PaneSide::remote, false, Command::rename);
        row("permissions", PaneAction::permissions, PaneSide::remote, false, Command::permissions);
        row("delete", PaneAction::remove, PaneSide::local, false, Command::remove);
        row("duplicate", PaneAction::duplicate, PaneSide::remote, false, Command::duplicate);
        row("preview", PaneAction::quickLook, PaneSide::local, false, Command::quickLook);
        row("zip contents", PaneAction::viewZipContents, PaneSide::remote, false, Command::viewZipContents);
        row("new folder", PaneAction::newFolder, PaneSide::local, false, Command::newFolder);
        // Open is the one action in this table whose command depends on the item and the side: a
        // server file is edited, but a server folder or a local file is the pane's own business.
        row("edit a server file", PaneAction::open, PaneSide::remote, false, Command::editInEditor);
        row("open a server folder", PaneAction::open, PaneSide::remote, true, std::nullopt);
        row("open a local file", PaneAction::open, PaneSide::local, false, std::nullopt);
        // The menu bar's Reload lists both sides; the pane's only its own.
        row("reload", PaneAction::reload, PaneSide::local, false, std::nullopt);
        row("copy path", PaneAction::copyPaths, PaneSide::remote, false, std::nullopt);
        row("compress", PaneAction::compress, PaneSide::local, false, std::nullopt);
    }

    void entriesWithAMenuCommandRunIt()
    {
        QFETCH(int, action);
        QFETCH(int, side);
        QFETCH(bool, folderItem);
        QFETCH(int, command);
        const FileItem item = folderItem ? folder(u"/x/y"_s) : file(u"/x/y"_s);
        // The request holds the item because the kind of item, file or folder, can decide the
        // command.
        const std::optional<Command> found = PaneMenus::command({PaneAction(action), PaneSide(side), {item}});
        QCOMPARE(found ? int(*found) : -1, command);
    }

    // Order, symbols and enabled states match the English menu for the same server folder. German
    // titles have a space before the ellipsis, English ones have none.
    void germanMenuTexts()
    {
        const LanguageScope german{u"de-DE"_s};
        QCOMPARE(described(PaneMenus::remote({folder(u"/srv/www"_s)}, {})),
                 (QStringList{u"Herunterladen|arrow.down.circle|on"_s, u"Öffnen|square.and.pencil|on"_s,
                              u"Vorschau|eye|off"_s, u"Umbenennen …|pencil|on"_s, u"Berechtigungen …|lock.shield|on"_s,
                              u"Duplizieren|plus.square.on.square|off"_s, u"Pfad kopieren|doc.on.clipboard|on"_s,
                              u"-"_s, u"Löschen …|trash|on"_s, u"-"_s, u"Neuer Ordner …|folder.badge.plus|on"_s,
                              u"Aktualisieren|arrow.clockwise|on"_s}));
        const QStringList local = described(PaneMenus::local({file(u"/a.zip"_s)}, true, {}));
        QCOMPARE(local[0], u"Hochladen|arrow.up.circle|on"_s);
        // An archive adds two entries after Compress, at 6 and 7, which moves the file manager
        // entry to 8 and the trash, after a separator, to 10.
        QCOMPARE(local[7], u"ZIP entpacken|shippingbox|on"_s);
        QCOMPARE(local[8], u"Im Dateimanager zeigen|folder|on"_s);
        QCOMPARE(local[10], u"In den Papierkorb legen|trash|on"_s);
    }

    // Blanks and tabs around the text are ignored, and three or four octal digits are needed.
    // Anything else leaves the mode alone: "75" is too short, "75555" too long, and "758" has a
    // digit that is not octal.
    void theOctalFieldSetsTheModeOnlyWhenItParses_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<quint16>("mode");
        // The mode starts at 0644.
        QTest::newRow("75") << u"75"_s << quint16(0644);
        QTest::newRow("750") << u"750"_s << quint16(0750);
        QTest::newRow(" 755 ") << u" 755 "_s << quint16(0755);
        QTest::newRow("tabs") << u"\t700\t"_s << quint16(0700);
        QTest::newRow("8") << u"8"_s << quint16(0644);
        QTest::newRow("7a5") << u"7a5"_s << quint16(0644);
        QTest::newRow("758") << u"758"_s << quint16(0644);
        QTest::newRow("75555") << u"75555"_s << quint16(0644);
        QTest::newRow("0755") << u"0755"_s << quint16(0755);
        // The first of four digits is read but not taken over: octal 7555 masked with 0777 leaves
        // 0555.
        QTest::newRow("7555 drops the special digit") << u"7555"_s << quint16(0555);
        QTest::newRow("empty") << u""_s << quint16(0644);
    }

    void theOctalFieldSetsTheModeOnlyWhenItParses()
    {
        QFETCH(QString, typed);
        QFETCH(quint16, mode);
        // The file has no known permissions, so the editor starts at 0644, the value the rows with
        // rejected text expect to see again.
        PermissionsEditor editor(file(u"/srv/a"_s));
        editor.setOctal(typed);
        QCOMPARE(editor.mode(), mode);
        QCOMPARE(editor.octal(), typed); // never rewritten by the parse
        QCOMPARE(editor.symbolic(), Permissions::symbolic(mode));
    }

    void checkboxesWriteTheModeAndTheField()
    {
        PermissionsEditor editor(file(u"/srv/a"_s));
        QCOMPARE(editor.octal(), u"644"_s);
        QCOMPARE(editor.symbolic(), u"rw-r--r--"_s);
        QVERIFY(editor.isSet(PermissionsEditor::owner, PermissionsEditor::write));
        QVERIFY(!editor.isSet(PermissionsEditor::others, PermissionsEditor::execute));
        // Execute for others is the lowest bit, so 0644 becomes 0645 and the field is written to
        // match.
        editor.set(PermissionsEditor::others, PermissionsEditor::execute, true);
        QCOMPARE(editor.mode(), quint16(0645));
        QCOMPARE(editor.octal(), u"645"_s);
        // This text does not parse, so the mode stays at 0645 while the field shows "7a". The
        // checkbox below works on the mode: without 0400 it is 0245, and the field is overwritten
        // with "245".
        editor.setOctal(u"7a"_s);
        editor.set(PermissionsEditor::owner, PermissionsEditor::read, false);
        QCOMPARE(editor.octal(), u"245"_s);
        QCOMPARE(PermissionsEditor::checkboxLabel(PermissionsEditor::owner, PermissionsEditor::read), u"Owner read"_s);
        QCOMPARE(editor.title(), u"Permissions for “a”"_s);
        const LanguageScope german{u"de-DE"_s};
        QCOMPARE(PermissionsEditor::checkboxLabel(PermissionsEditor::group, PermissionsEditor::execute),
                 u"Gruppe Ausführen"_s);
        QCOMPARE(editor.title(), u"Berechtigungen für „a“"_s);
    }

    // The editor shows the lower nine bits, and the setuid, setgid and sticky bits of the original
    // are added back to whatever was chosen.
    void permissionsStartFromThePermissionBitsAndKeepTheSpecialOnes_data()
    {
        QTest::addColumn<bool>("folder");
        QTest::addColumn<std::optional<quint16>>("original");
        QTest::addColumn<quint16>("initial");
        QTest::addColumn<quint16>("chosen");
        QTest::addColumn<quint16>("applied");
        QTest::newRow("folder without permissions") << true << std::optional<quint16>() << quint16(0755)
                                                   << quint16(0750) << quint16(0750);
        QTest::newRow("no permissions") << false << std::optional<quint16>() << quint16(0644) << quint16(0600) << quint16(0600);
        // From 04755 the editor shows 0755. Choosing 0750 gives 04000 | 0750 = 04750, so a change
        // of the ordinary bits does not drop setuid.
        QTest::newRow("setuid kept") << false << std::optional<quint16>(04755) << quint16(0755) << quint16(0750)
                                     << quint16(04750);
        QTest::newRow("sticky folder") << true << std::optional<quint16>(01777) << quint16(0777) << quint16(0775)
                                       << quint16(01775);
        // The upper part of 0100640 is the file type, which is not a permission: it is neither
        // shown nor sent back, so choosing 0644 applies plain 0644.
        QTest::newRow("file type bits dropped") << false << std::optional<quint16>(0100640) << quint16(0640) << quint16(0644)
                                                << quint16(0644);
    }

    void permissionsStartFromThePermissionBitsAndKeepTheSpecialOnes()
    {
        QFETCH(bool, folder);
        QFETCH(std::optional<quint16>, original);
        QFETCH(quint16, initial);
        QFETCH(quint16, chosen);
        QFETCH(quint16, applied);
        // Built field by field because the helpers leave the permissions unset. The name folder is
        // the fetched flag here and hides the helper function.
        const FileItem item{u"run"_s, u"/srv/run"_s, folder, false, 1, {}, original};
        QCOMPARE(PermissionsEditor::initialPermissions(item), initial);
        QCOMPARE(PermissionsEditor::appliedPermissions(item, chosen), applied);
    }

    // An empty result means that there is nothing to send. The comparison is made on the mode and
    // not on the text, so "0640" typed over an original 0640 counts as unchanged.
    void applyKeepsTheSpecialBitsAndSendsNothingUnchanged_data()
    {
        QTest::addColumn<bool>("isFolder");
        QTest::addColumn<std::optional<quint16>>("original");
        QTest::addColumn<QString>("typed"); // empty: nothing typed
        QTest::addColumn<std::optional<quint16>>("applied");
        QTest::newRow("unchanged") << false << std::optional<quint16>(0640) << u""_s << std::optional<quint16>();
        QTest::newRow("typed back to the same")
            << false << std::optional<quint16>(0640) << u"0640"_s << std::optional<quint16>();
        QTest::newRow("setuid kept") << false << std::optional<quint16>(04755) << u"750"_s
                                     << std::optional<quint16>(04750);
        QTest::newRow("setuid kept unchanged")
            << false << std::optional<quint16>(04755) << u""_s << std::optional<quint16>();
        // The leading 0 does not clear the sticky bit: 0775 is taken as the ordinary bits, and
        // 01000 from the original is added, which gives 01775.
        QTest::newRow("four digits keep the original's special bits")
            << true << std::optional<quint16>(01777) << u"0775"_s << std::optional<quint16>(01775);
        QTest::newRow("file type bits ignored")
            << false << std::optional<quint16>(0100644) << u""_s << std::optional<quint16>();
        // A mode that is not known is sent as shown: a folder starts at 755, a file at 644.
        QTest::newRow("unknown folder") << true << std::optional<quint16>() << u""_s << std::optional<quint16>(0755);
        QTest::newRow("unknown file") << false << std::optional<quint16>() << u""_s << std::optional<quint16>(0644);
    }

    void applyKeepsTheSpecialBitsAndSendsNothingUnchanged()
    {
        QFETCH(bool, isFolder);
        QFETCH(std::optional<quint16>, original);
        QFETCH(QString, typed);
        QFETCH(std::optional<quint16>, applied);
        FileItem item = isFolder ? folder(u"/srv/run"_s) : file(u"/srv/run"_s);
        item.permissions = original;
        PermissionsEditor editor(item);
        // An empty cell means that the field was not touched, so setOctal is not called at all.
        if (!typed.isEmpty())
            editor.setOctal(typed);
        // Without a known original there is nothing to compare with, so the shown mode is returned
        // even if the user changed nothing.
        QCOMPARE(editor.applied(), applied);
    }
};

// The rules need no window, so a QCoreApplication is enough. The .moc include comes last because
// moc's code needs the class definition above it.
QTEST_GUILESS_MAIN(PaneRulesTests)
#include "PaneRulesTests.moc"
