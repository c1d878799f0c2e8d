// The menu commands as data: which items each state enables, the titles that follow the
// settings and the window, the keys, and the items that exist at all.

#include <QtTest>

#include <QKeySequence>

#include "State/Updater.hpp"
#include "Support/LanguageScope.hpp"
#include "Window/CommandModel.hpp"
#include "Window/MainWindowRules.hpp"

using namespace pemo;
using pemo::testing::LanguageScope;
using namespace Qt::Literals::StringLiterals;
// Registers CommandState with the meta-type system, so that QTest::addColumn and QFETCH can carry
// whole states through a data table. The macro has to stand at global scope, outside the
// namespaces below.
Q_DECLARE_METATYPE(pemo::CommandState)

// In a namespace of their own the commands' names hide the C library's rename and remove.
namespace commands {

using enum Command;

namespace {

// Both helpers fill FileItem by position, so they depend on the order of its fields. The path
// follows from the name: file("a.txt") lies at /srv/a.txt. The third value is what makes an item a
// folder.
FileItem file(const QString& name) { return {name, u"/srv/"_s + name, false, false, 10, {}, 0644}; }
FileItem folder(const QString& name) { return {name, u"/srv/"_s + name, true, false, 0, {}, 0755}; }

// The two lists are the selected items of each side, not the contents of the folders shown.
// Settings and update state keep their defaults; a test that needs others changes the returned
// state.
CommandState withSession(bool connected, PaneSide active, QList<FileItem> local, QList<FileItem> remote)
{
    CommandState state;
    state.session = CommandState::Session{connected, active, std::move(local), std::move(remote), false};
    return state;
}

// Keeps the order of the commands passed in, so a result can be compared directly with a list
// written in that same order.
QList<Command> enabledOf(const CommandState& state, const QList<Command>& commands)
{
    QList<Command> enabled;
    for (const Command command : commands) {
        if (CommandModel::isEnabled(command, state))
            enabled.append(command);
    }
    return enabled;
}

// The order here is the order the expected lists in the data table must follow, because QCOMPARE
// on two QLists compares element by element.
const QList<Command> selectionCommands{rename,       duplicate, remove, permissions, quickLook, editInEditor,
                                       viewZipContents, upload,  download};

QList<Command> everyCommand()
{
    QList<Command> all;
    // Walks the raw enum values, so it relies on newWindow being the first command,
    // checkForUpdates the last, and no gaps between them. A command added behind checkForUpdates
    // would escape the tests built on this list.
    for (int raw = int(newWindow); raw <= int(checkForUpdates); ++raw)
        all.append(Command(raw));
    return all;
}

// The result points into menus: it is valid while that list lives unchanged, and null when no menu
// holds the command.
const CommandItem* findItem(const QList<CommandMenu>& menus, Command command)
{
    for (const CommandMenu& menu : menus) {
        for (const CommandItem& item : menu.items) {
            // The kind is checked first because items of other kinds have a command field as well,
            // which must not count as a match.
            if (item.kind == CommandItem::Kind::command && item.command == command)
                return &item;
        }
    }
    return nullptr;
}

} // namespace

class CommandModelTests : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void withoutASessionOnlyTheHarmlessItemsAreEnabled()
    {
        // A default state has no session, which is the case this test is about.
        const CommandState none;
        // Command::disconnect needs its qualifier: inside a QObject subclass the plain name finds
        // QObject::disconnect first.
        const QList<Command> disabled{Command::disconnect,  rename,       duplicate,       remove,
                                      permissions, quickLook,    editInEditor,    viewZipContents,
                                      upload,      download,     synchronize,     openTerminal,
                                      mount};
        for (const Command command : everyCommand()) {
            // The update check is off for a reason of its own, updates not being configured, so it
            // is kept apart from the session's list. For example reload is expected enabled and
            // rename disabled.
            const bool expected = !disabled.contains(command) && command != checkForUpdates;
            QVERIFY2(CommandModel::isEnabled(command, none) == expected,
                     qPrintable(CommandModel::title(command, none)));
        }
        // Enabled without a session and doing nothing, versus working without one.
        for (const Command command : {quickConnect, newBookmark, newFolder, filterList, searchSubfolders, reload,
                                      toggleFocusMode, toggleBottomPanel})
            QVERIFY(CommandModel::needsSession(command));
        for (const Command command : {pauseAll, resumeAll, clearFinished, toggleLocalSide, toggleHiddenFiles, about,
                                      help, licenses})
            QVERIFY(!CommandModel::needsSession(command));
        // With no session there is no active side to read, and the answer must still be an empty
        // list.
        QVERIFY(none.activeSelection().isEmpty());
    }

    void theSelectionAndTheConnectionDecide_data()
    {
        QTest::addColumn<CommandState>("state");
        QTest::addColumn<QList<Command>>("enabled"); // of selectionCommands

        const auto remote = PaneSide::remote;
        const auto local = PaneSide::local;
        // Two items switch off rename and permissions, which want a single one; nothing local is
        // selected, so upload is off too.
        QTest::newRow("two remote files")
            << withSession(true, remote, {}, {file(u"a.txt"_s), file(u"b.txt"_s)})
            << QList<Command>{duplicate, remove, quickLook, editInEditor, download};
        // A folder at the head of the selection switches off quickLook and editInEditor, although
        // a file follows it.
        QTest::newRow("one remote folder first, then a file")
            << withSession(true, remote, {}, {folder(u"docs"_s), file(u"b.txt"_s)})
            << QList<Command>{duplicate, remove, download};
        QTest::newRow("one remote zip, any case")
            << withSession(true, remote, {}, {file(u"Backup.ZIP"_s)})
            << QList<Command>{rename, duplicate, remove, permissions, quickLook, editInEditor, viewZipContents,
                              download};
        // The last extension decides: backup.zip.txt counts as txt, so viewZipContents is missing.
        QTest::newRow("zip then another extension")
            << withSession(true, remote, {}, {file(u"backup.zip.txt"_s)})
            << QList<Command>{rename, duplicate, remove, permissions, quickLook, editInEditor, download};
        QTest::newRow("a file named .zip has no extension")
            << withSession(true, remote, {}, {file(u".zip"_s)})
            << QList<Command>{rename, duplicate, remove, permissions, quickLook, editInEditor, download};
        QTest::newRow("local file: no permissions, no editor")
            << withSession(true, local, {file(u"a.txt"_s)}, {})
            << QList<Command>{rename, duplicate, remove, quickLook, upload};
        // Transfers follow the selection of their own source side, whichever side is active:
        // upload looks at the local items. The other commands follow the active side, which has
        // nothing selected here.
        QTest::newRow("remote active, empty selection, local items still selected")
            << withSession(true, remote, {file(u"a.txt"_s)}, {}) << QList<Command>{upload};
        QTest::newRow("local active, server items still selected")
            << withSession(true, local, {}, {file(u"a.txt"_s)}) << QList<Command>{download};
        // Both sides have a selection, so the missing connection alone removes upload and
        // download. The local file can still be renamed, duplicated, removed and previewed.
        QTest::newRow("not connected: no transfers")
            << withSession(false, local, {file(u"a.txt"_s)}, {file(u"b.txt"_s)})
            << QList<Command>{rename, duplicate, remove, quickLook};
    }

    void theSelectionAndTheConnectionDecide()
    {
        QFETCH(CommandState, state);
        QFETCH(QList<Command>, enabled);
        QCOMPARE(enabledOf(state, selectionCommands), enabled);
    }

    void theConnectionItemsNeedAConnection_data()
    {
        QTest::addColumn<bool>("connected");
        QTest::addColumn<PaneSide>("active");
        QTest::addColumn<bool>("newFolderEnabled");
        // A new folder needs a connection only where it would be made on the server; on the local
        // side it works without one.
        QTest::newRow("connected, server active") << true << PaneSide::remote << true;
        QTest::newRow("not connected, local active") << false << PaneSide::local << true;
        QTest::newRow("not connected, server active") << false << PaneSide::remote << false;
    }

    void theConnectionItemsNeedAConnection()
    {
        QFETCH(bool, connected);
        QFETCH(PaneSide, active);
        QFETCH(bool, newFolderEnabled);
        // Empty selections show that these items depend on the connection and the active side, not
        // on selected files.
        const CommandState state = withSession(connected, active, {}, {});
        for (const Command command : {Command::disconnect, synchronize, openTerminal, mount})
            QCOMPARE(CommandModel::isEnabled(command, state), connected);
        QCOMPARE(CommandModel::isEnabled(newFolder, state), newFolderEnabled);
        // These stay enabled in all three rows, since having a session is enough for them.
        for (const Command command : {quickConnect, newBookmark, pauseAll, resumeAll, clearFinished, reload})
            QVERIFY(CommandModel::isEnabled(command, state));
    }

    void titlesNameWhatChoosingDoes()
    {
        // Fixes the language, so the comparison does not depend on the locale of the machine.
        const LanguageScope english(u"en-US"_s);
        CommandState state = withSession(false, PaneSide::local, {}, {});
        QCOMPARE(CommandModel::title(toggleLocalSide, state), u"Hide Local Side"_s);
        QCOMPARE(CommandModel::title(toggleHiddenFiles, state), u"Show Hidden Files"_s);
        QCOMPARE(CommandModel::title(toggleFocusMode, state), u"Focus Mode"_s);
        // Two of the flags are settings, while focus mode belongs to the session. Once a flag is
        // set the title turns round, as it names the next action and not the present state.
        state.settings.singlePaneMode = true;
        state.settings.showHiddenFiles = true;
        state.session->focusMode = true;
        QCOMPARE(CommandModel::title(toggleLocalSide, state), u"Show Local Side"_s);
        QCOMPARE(CommandModel::title(toggleHiddenFiles, state), u"Hide Hidden Files"_s);
        QCOMPARE(CommandModel::title(toggleFocusMode, state), u"Leave Focus Mode"_s);
        // The macOS names are worded for this desktop.
        QCOMPARE(CommandModel::title(quickLook, state), u"Preview"_s);
        QCOMPARE(CommandModel::title(mount, state), u"Mount as Drive in file manager"_s);

        // The later scope takes over while the English one is still alive; at the end of the test
        // they are undone in reverse order.
        const LanguageScope german(u"de-DE"_s);
        QCOMPARE(CommandModel::title(toggleLocalSide, state), u"Lokale Seite einblenden"_s);
        QCOMPARE(CommandModel::title(mount, state), u"Im Dateimanager als Laufwerk einbinden"_s);
        QCOMPARE(CommandModel::title(newFolder, state), u"Neuer Ordner …"_s);
    }

    void everyKeyBelongsToOneCommand()
    {
        QHash<QKeySequence, Command> owners;
        for (const Command command : everyCommand()) {
            for (const QString& text : CommandModel::shortcuts(command)) {
                const QKeySequence key = QKeySequence::fromString(text, QKeySequence::PortableText);
                // The round trip demands the canonical portable spelling: "ctrl+r" would come back
                // as "Ctrl+R" and fail. An empty text fails as well.
                QVERIFY2(!key.isEmpty() && key.toString(QKeySequence::PortableText) == text, qPrintable(text));
                // Qt triggers neither action when two share a key, so a second owner is an error.
                // A command that lists one key twice fails here too.
                QVERIFY2(!owners.contains(key), qPrintable(text));
                owners.insert(key, command);
            }
        }
        // This desktop's own keys.
        QCOMPARE(owners.value(QKeySequence(Qt::Key_F2)), rename);
        QCOMPARE(owners.value(QKeySequence(Qt::Key_F5)), reload);
        QCOMPARE(owners.value(QKeySequence(u"Ctrl+R"_s)), reload);
        QCOMPARE(owners.value(QKeySequence(Qt::Key_F1)), help);
        QCOMPARE(owners.value(QKeySequence(Qt::Key_Delete)), remove);
        QCOMPARE(owners.value(QKeySequence(u"Ctrl+H"_s)), toggleHiddenFiles);
        QCOMPARE(owners.value(QKeySequence(u"Ctrl+Shift+F"_s)), searchSubfolders);
        QCOMPARE(owners.value(QKeySequence(u"Ctrl+K"_s)), quickConnect);
    }

    void theMenusHoldEveryItemOnce()
    {
        const LanguageScope english(u"en-US"_s);
        const QList<CommandMenu> menus = CommandModel::menus({});
        QStringList titles;
        for (const CommandMenu& menu : menus)
            titles << menu.title;
        QCOMPARE(titles, (QStringList{u"File"_s, u"File Actions"_s, u"Transfer"_s, u"View"_s, u"Help"_s}));
        QSet<Command> seen;
        for (const CommandMenu& menu : menus) {
            // A menu must not be empty, which front() requires, nor open with an item that is no
            // command.
            QVERIFY(menu.items.front().kind == CommandItem::Kind::command);
            for (const CommandItem& item : menu.items) {
                if (item.kind == CommandItem::Kind::command) {
                    QVERIFY(!seen.contains(item.command));
                    seen.insert(item.command);
                }
            }
        }
        // Every command but the update check, which has no framework behind it.
        QCOMPARE(seen.size(), everyCommand().size() - 1);
        QVERIFY(!findItem(menus, checkForUpdates));
        QCOMPARE(findItem(menus, reload)->shortcuts, (QStringList{u"Ctrl+R"_s, u"F5"_s}));
        // Index 2 is the Transfer menu, by the order of titles checked above.
        QCOMPARE(menus[2].items.front().title, u"Upload"_s);

        CommandState configured;
        configured.updatesConfigured = true;
        // Kept in a variable because the pointer from findItem refers into this list.
        const QList<CommandMenu> withUpdates = CommandModel::menus(configured);
        const CommandItem* update = findItem(withUpdates, checkForUpdates);
        QVERIFY(update);
        QCOMPARE(update->title, u"Check for Updates…"_s);
        // Configured updates put the item into the menu, but that alone does not enable it.
        QVERIFY(!update->enabled);
    }

    void theUpdaterIsNotConfiguredAndStartsNothing()
    {
        UpdaterModel& updater = UpdaterModel::shared();
        QCOMPARE(&updater, &UpdaterModel::shared());
        QVERIFY(!UpdaterModel::isConfigured());
        QVERIFY(!updater.hasController());
        // Stands for several windows opening one after another, each asking the shared updater to
        // start.
        for (int window = 0; window < 3; ++window)
            updater.startOnce();
        QVERIFY(!updater.started());
        // Must do nothing when there is no controller to pass the request to.
        updater.check();
        QVERIFY(!updater.canCheck());
    }
};

} // namespace commands

// Runs under a QCoreApplication, so no display is needed. The moc include below is required
// because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(commands::CommandModelTests)
#include "CommandModelTests.moc"
