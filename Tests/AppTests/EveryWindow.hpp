/*
 * Pairs names with functions that each bring up one window over a prepared main window, local
 * folder and server. The functions rest on the state that openWindow() makes, so an entry may run
 * only between openWindow() and closeWindows(). Many of them connect first, then set a property of
 * the session model and wait for the dialog that the main window opens in response. Most questions
 * skip the session and are built as alerts directly from their spec. A function hands back its
 * window even if a wait ran out, so its caller has to check what it got.
 */
#pragma once

// Every window, sheet and question of the program, opened for real over a main window connected
// to an in-memory server: the table that the tests walking all of them share. A test class
// derives from EveryWindowTestCase, calls list() before WindowTestCase::initTestCase(),
// openWindow() from its init() and closeWindows() from its cleanup(), and makes a row of its
// table for each entry of windows.

#include <QtTest>

#include <QAccessible>
#include <QApplication>
#include <QListWidget>
#include <QTabWidget>
#include <QTemporaryDir>

#include <functional>
#include <memory>
#include <vector>

#include "Bookmarks/BookmarkViews.hpp"
#include "Bookmarks/NewBookmark.hpp"
#include "L10n.hpp"
#include "Panes/ConflictSheet.hpp"
#include "Panes/PermissionsSheet.hpp"
#include "Panes/PreviewWindow.hpp"
#include "Panes/ZipListingSheet.hpp"
#include "Parts/AlertDialog.hpp"
#include "Parts/DialogPrompts.hpp"
#include "Parts/WindowSettings.hpp"
#include "Prompts/PromptTexts.hpp"
#include "Queue/QueueControl.hpp"
#include "Queue/TransferQueueList.hpp"
#include "Session/ConflictPrompt.hpp"
#include "Session/FileOperations.hpp"
#include "Session/SessionModel.hpp"
#include "Settings/HelpContent.hpp"
#include "Settings/HelpWindow.hpp"
#include "Settings/LicensesWindow.hpp"
#include "Settings/SettingsWindow.hpp"
#include "State/AppState.hpp"
#include "Support/SessionTestSupport.hpp"
#include "Support/WindowTestCase.hpp"
#include "Support/WindowTestSupport.hpp"
#include "Sync/SearchSheet.hpp"
#include "Sync/SyncSheet.hpp"
#include "Sync/SyncSheetController.hpp"
#include "Window/AppWindows.hpp"
#include "Window/MainWindow.hpp"
#include "Window/Sidebar.hpp"

namespace pemo::testing {

using namespace Qt::Literals::StringLiterals;

// The opening functions share the bookmark and the main window below, and both are of use only
// after openWindow() has filled them. The functions take no arguments, except those for a settings
// page or a help topic, so that list() can keep them in one table.
class EveryWindowTestCase : public WindowTestCase {
protected:
    // The limit of a wait for a state: a busy machine may take long, and only a state that
    // never comes should fail.
    static constexpr int waitMs = 30000;

    // The function opens the window when it is called, not when the entry is made. The pointer it
    // returns does not pass on ownership, and may be null or point to a hidden widget when a wait
    // ran out.
    struct Shown {
        QString name;
        std::function<QWidget*()> open;
    };

    // Filled and saved by openWindow(); connect() uses it to reach the server, and some questions
    // show it.
    Bookmark web;
    std::unique_ptr<MainWindow> window;

    // Without a name this is the folder itself, with no slash at its end, as connect() compares it
    // with the path of the local pane. With "index.html" it is that file inside "site" in the
    // test's home.
    QString local(const QString& name = QString()) const
    {
        return fixture->home() + u"/site"_s + (name.isEmpty() ? QString() : u"/"_s + name);
    }

    // The reference is good only while the main window lives, so it must not be kept past
    // closeWindows().
    SessionModel& session() const { return window->session(); }

    // Returns once both panes show their files, which the opening functions count on when they
    // take a file from a pane. A wait that runs out returns from this function alone: the failure
    // is recorded, but the caller still goes on.
    void connect()
    {
        session().connect(web);
        QTRY_COMPARE_WITH_TIMEOUT(session().status(), SessionModel::Status::connected(), waitMs);
        // The status alone is not enough, since the listing can arrive later. The two items are
        // index.html and the folder css, put there by openWindow().
        QTRY_VERIFY_WITH_TIMEOUT(session().pane(PaneSide::remote).path() == u"/var/www"_s
                                     && !session().pane(PaneSide::remote).loading()
                                     && session().pane(PaneSide::remote).items().size() == 2,
                                 waitMs);
        // The three items are index.html, about.html and the folder css; site.css lies inside css
        // and is not counted. A file added in openWindow() changes these counts.
        QTRY_VERIFY_WITH_TIMEOUT(session().pane(PaneSide::local).path() == local()
                                     && session().pane(PaneSide::local).items().size() == 3,
                                 waitMs);
    }

    // The one dialog of the class that the window opened for the session.
    template <typename T> QWidget* opened()
    {
        // Searched again at each poll, because the dialog may not exist yet when the property of
        // the session has just been set. Existing is not enough: it has to be visible as well.
        T* found = nullptr;
        (void)QTest::qWaitFor(
            [&] {
                found = window->findChild<T*>();
                return found && found->isVisible();
            },
            waitMs);
        return found;
    }

    // Shows the alert without the prompts service, so it takes no turn in a queue and nobody waits
    // for its answer.
    QWidget* shownAlert(const AlertSpec& spec)
    {
        auto* alert = new AlertDialog(spec, window.get());
        // The alert deletes itself after it is closed, so the returned pointer must not be used
        // after closeWindows().
        alert->setAttribute(Qt::WA_DeleteOnClose);
        // Unlike exec(), open() returns at once, so the test can go on to look at the dialog.
        alert->open();
        return alert;
    }

    // The page is chosen by its position, and the five functions for the settings pass 0 to 4. If
    // the tabs change their order, those numbers and the row names have to follow.
    QWidget* settingsPage(int page)
    {
        SettingsWindow* settings = showSettingsWindow(app);
        settings->tabs()->setCurrentIndex(page);
        return settings;
    }

    // Needs connect() first. With an empty pane, value() returns a default item instead of reading
    // past the end.
    FileItem serverFile() const { return session().pane(PaneSide::remote).items().value(0); }

    // ---- The windows and sheets ----
    QWidget* mainWindow() { return window.get(); }
    QWidget* mainWindowConnected()
    {
        connect();
        return window.get();
    }
    // Puts two uploads in the queue without connecting the session, and pauses one of them so that
    // the list has rows in different states.
    QWidget* mainWindowWithQueue()
    {
        fixture->opener->add(u"held"_s);
        // Must come before the jobs are handed to the engine. Otherwise they could run to their
        // end and leave the rows in another state.
        fixture->opener->hold(u"held"_s); // the jobs wait for their connection
        const Bookmark held = fixture->saved(u"held"_s);
        QList<TransferRecord> records;
        for (const QString& name : {u"a.txt"_s, u"b.txt"_s}) {
            // Both records upload the same local file under different names. Its size of 6 is the
            // length of "<html>", which openWindow() writes into it.
            records.append({QUuid::createUuid(), held.id, TransferDirection::upload, local(u"index.html"_s),
                            u"/home/user/"_s + name, 6, 0, TransferState::pending, TransferPriority::normal,
                            std::nullopt, QDateTime::currentDateTimeUtc(), std::nullopt, std::nullopt, std::nullopt});
        }
        app->engineForTests().enqueue(records);
        // Needs the records in the engine already, as it names the first one by its id.
        sendToEngine(*app, {QueueOperation::pause, {records.front().id}});
        session().setBottomTab(SessionModel::BottomTab::queue);
        session().setShowBottomPanel(true);
        // Looked up after the panel is shown. The wait allows for a missing list and otherwise
        // goes on until both records have a row.
        auto* queue = window->findChild<TransferQueueList*>();
        (void)QTest::qWaitFor([&] { return queue && queue->isVisible() && queue->model()->rowCount() == 2; }, waitMs);
        return window.get();
    }
    QWidget* mainWindowWithLog()
    {
        connect();
        session().setBottomTab(SessionModel::BottomTab::log);
        session().setShowBottomPanel(true);
        return window.get();
    }
    QWidget* focusMode()
    {
        connect();
        session().setFocusMode(true);
        (void)QTest::qWaitFor([&] { return window->focusView()->isVisible(); }, waitMs);
        return window.get();
    }
    QWidget* settingsGeneral() { return settingsPage(0); }
    QWidget* settingsSync() { return settingsPage(1); }
    QWidget* settingsSecurity() { return settingsPage(2); }
    QWidget* settingsPrivacy() { return settingsPage(3); }
    QWidget* settingsAI() { return settingsPage(4); }
    // Picks the row whose stored id matches and waits until the page shown has that id. An id that
    // no row holds selects nothing, so the wait runs its full time and the window comes back with
    // another topic.
    QWidget* helpTopic(const QString& id)
    {
        HelpWindow* help = showHelpWindow();
        for (int row = 0; row < help->topicList()->count(); ++row)
            if (help->topicList()->item(row)->data(Qt::UserRole).toString() == id)
                help->topicList()->setCurrentRow(row);
        (void)QTest::qWaitFor([&] { return help->shownTopicID() == id; }, waitMs);
        return help;
    }
    QWidget* licenses() { return showLicensesWindow(); }
    QWidget* about() { return showAboutPanel(window.get()); }
    QWidget* newBookmark()
    {
        // The namespace is needed: inside the class, the plain name means this member function and
        // not the one that makes a bookmark.
        session().setEditingBookmark(pemo::newBookmark());
        return opened<BookmarkEditorDialog>();
    }
    QWidget* s3Bookmark()
    {
        // The bookmark goes straight to the editor and is not saved, so the program's list of
        // bookmarks stays as it was.
        Bookmark bucket = bookmarkOf(ProtocolKind::s3, AuthMethod::password, u"AKIAEXAMPLE"_s);
        session().setEditingBookmark(bucket);
        return opened<BookmarkEditorDialog>();
    }
    QWidget* quickConnect()
    {
        session().setShowQuickConnect(true);
        return opened<QuickConnectDialog>();
    }
    QWidget* syncSheet()
    {
        connect();
        session().setShowSync(true);
        return opened<SyncSheet>();
    }
    QWidget* syncSheetCompared()
    {
        // The cast holds because syncSheet() looks for a dialog of exactly this class.
        auto* sheet = static_cast<SyncSheet*>(syncSheet());
        // The comparison goes on after the click. The sheet is handed over only when there are
        // actions and the controller has stopped working, so that its result can be looked at.
        QTest::mouseClick(sheet->compareButton(), Qt::LeftButton);
        (void)QTest::qWaitFor([&] { return sheet->controller().actions() && !sheet->controller().busy(); }, waitMs);
        return sheet;
    }
    // Opens the question with a conflict made by hand. No transfer runs, so the sheet does not
    // depend on the timing of the queue.
    QWidget* existingFiles()
    {
        connect();
        const FileItem file = serverFile();
        const TransferRecord record{QUuid::createUuid(), web.id, TransferDirection::download, local(file.name),
                                    file.path, file.size, 0, TransferState::pending, TransferPriority::normal,
                                    std::nullopt, QDateTime::currentDateTimeUtc(), std::nullopt, std::nullopt,
                                    std::nullopt};
        session().setConflictPrompt(std::make_shared<ConflictPrompt>(
            QList<TransferConflict>{{record, file.size, file.modified, 6, QDateTime::currentDateTimeUtc()}},
            TransferDirection::download, 3));
        return opened<ConflictSheet>();
    }
    QWidget* search()
    {
        connect();
        session().setShowSearch(true);
        return opened<SearchSheet>();
    }
    QWidget* zipListing()
    {
        connect();
        // The listing is given as finished text; the server holds no such archive.
        session().setZipListing(SessionModel::ZipListing{QUuid::createUuid(), u"site.zip"_s,
                                                         u"Archive:  site.zip\n        6  index.html\n"_s});
        return opened<ZipListingSheet>();
    }
    QWidget* permissions()
    {
        connect();
        session().setPermissionsTarget(serverFile());
        return opened<PermissionsSheet>();
    }
    QWidget* preview()
    {
        connect();
        // The path is that of the local file, whose content is known from openWindow().
        session().setPreviewPath(local(u"index.html"_s));
        return opened<PreviewWindow>();
    }
    QWidget* password() { return shownAlert(PromptTexts::password(u"deploy@files.example.org"_s)); }
    QWidget* hostKey()
    {
        return shownAlert(PromptTexts::hostKey(HostKeyChallenge{QUuid::createUuid(), u"files.example.org"_s, 22,
                                                                u"ssh-ed25519"_s, u"SHA256:Zm9vYmFyYmF6cXV4"_s,
                                                                HostKeyVerdict::unknown()}));
    }
    QWidget* sshQuestion() { return shownAlert(PromptTexts::sshConfirm(u"files.example.org"_s, u"Continue?"_s)); }
    QWidget* sshSecret()
    {
        return shownAlert(PromptTexts::sshSecret(u"files.example.org"_s, u"Verification code:"_s, true));
    }
    QWidget* hiddenFiles()
    {
        return shownAlert(PromptTexts::hiddenFiles(HiddenFinding{{u".env"_s}, 1}, TransferDirection::upload, true));
    }
    QWidget* newFolder() { return shownAlert(FileOperations::newFolderQuestion()); }
    // Connects because the question is about a real file of the server pane. Only the question is
    // shown, and nothing is deleted.
    QWidget* deleteOnServer()
    {
        connect();
        return shownAlert(FileOperations::deleteQuestion({serverFile()}));
    }
    QWidget* deleteBookmark() { return shownAlert(Sidebar::deleteQuestion(web)); }
    QWidget* failure()
    {
        // Sets the message on the session and leaves it to the main window to show the alert. This
        // covers the program's own path to it, which shownAlert() would pass by.
        session().setErrorMessage(u"The server refused the connection."_s);
        return opened<AlertDialog>();
    }

    // Each window and sheet by a name for its test row, filled by list().
    std::vector<Shown> windows;

    // Only stores functions and touches no window, so it can run before there is one. It adds to
    // the table, so a second call would leave each entry there twice. A new opening function gets
    // its test row by a line here.
    void list()
    {
        using Opening = QWidget* (EveryWindowTestCase::*)();
        const std::vector<std::pair<QString, Opening>> openings{
            {u"main window"_s, &EveryWindowTestCase::mainWindow},
            {u"main window connected"_s, &EveryWindowTestCase::mainWindowConnected},
            {u"main window with queue"_s, &EveryWindowTestCase::mainWindowWithQueue},
            {u"main window with log"_s, &EveryWindowTestCase::mainWindowWithLog},
            {u"focus mode"_s, &EveryWindowTestCase::focusMode},
            {u"settings general"_s, &EveryWindowTestCase::settingsGeneral},
            {u"settings sync"_s, &EveryWindowTestCase::settingsSync},
            {u"settings security"_s, &EveryWindowTestCase::settingsSecurity},
            {u"settings privacy"_s, &EveryWindowTestCase::settingsPrivacy},
            {u"settings ai"_s, &EveryWindowTestCase::settingsAI},
            {u"licenses"_s, &EveryWindowTestCase::licenses},
            {u"about"_s, &EveryWindowTestCase::about},
            {u"bookmark editor"_s, &EveryWindowTestCase::newBookmark},
            {u"bookmark editor s3"_s, &EveryWindowTestCase::s3Bookmark},
            {u"quick connect"_s, &EveryWindowTestCase::quickConnect},
            {u"sync sheet"_s, &EveryWindowTestCase::syncSheet},
            {u"sync sheet compared"_s, &EveryWindowTestCase::syncSheetCompared},
            {u"existing files"_s, &EveryWindowTestCase::existingFiles},
            {u"search"_s, &EveryWindowTestCase::search},
            {u"zip listing"_s, &EveryWindowTestCase::zipListing},
            {u"permissions"_s, &EveryWindowTestCase::permissions},
            {u"preview"_s, &EveryWindowTestCase::preview},
            {u"password"_s, &EveryWindowTestCase::password},
            {u"host key"_s, &EveryWindowTestCase::hostKey},
            {u"ssh question"_s, &EveryWindowTestCase::sshQuestion},
            {u"ssh secret"_s, &EveryWindowTestCase::sshSecret},
            {u"hidden files"_s, &EveryWindowTestCase::hiddenFiles},
            {u"new folder"_s, &EveryWindowTestCase::newFolder},
            {u"delete on server"_s, &EveryWindowTestCase::deleteOnServer},
            {u"delete bookmark"_s, &EveryWindowTestCase::deleteBookmark},
            {u"failure"_s, &EveryWindowTestCase::failure},
        };
        // The member pointer is copied into the lambda, since the list it comes from is gone when
        // this function returns. The entries hold this object, so they must not outlive it.
        for (const auto& [name, open] : openings)
            windows.push_back({name, [this, open] { return (this->*open)(); }});
        // The help with each of its topics.
        for (const HelpTopic& topic : HelpContent::topics(false))
            windows.push_back({u"help "_s + topic.id, [this, id = topic.id] { return helpTopic(id); }});
    }


    // A started state with a server of two entries and a local folder of three, and a main window
    // over them; to be called from the test's init().
    void openWindow()
    {
        // Drops what an earlier row left in the window settings, so each window opens the same
        // whatever the order of the rows.
        WindowSettings::shared().clear();
        // Comes before the rest, which needs the server opener and the application state. The
        // prompts are replaced so that questions come up as real dialogs.
        start(std::make_shared<InMemorySecretStore>(),
              [](AppState::Services& services) { services.prompts = std::make_shared<DialogPrompts>(); });
        auto server = fixture->opener->add(u"web"_s, u"/var/www"_s);
        // The server's copy is dated 7200 seconds, two hours, ahead and has other content than the
        // local one. A comparison thus finds a newer file there, while about.html and css/site.css
        // exist only locally.
        server->files->addFile(u"/var/www/index.html"_s, "newer on the server", QDateTime::currentDateTimeUtc().addSecs(7200));
        server->files->createDirectories(u"/var/www/css"_s, {});
        writeFile(local(u"index.html"_s), "<html>");
        writeFile(local(u"about.html"_s), "about");
        writeFile(local(u"css/site.css"_s), "body {}");
        web = bookmarkOf(ProtocolKind::sftp, AuthMethod::privateKey, u"deploy"_s);
        web.name = u"web"_s;
        // Makes the local pane open in this folder, which connect() waits for.
        web.localStartPath = local();
        // The bookmark is saved before the main window is made, so the window starts with it.
        run(app->save(web, std::nullopt));
        window = shownWindow(app);
    }

    // Closes every window; to be called from the test's cleanup().
    void closeWindows()
    {
        // Lets the held jobs go on before things are taken down. It is called after each row,
        // including those that held nothing.
        fixture->opener->release(u"held"_s);
        // The main window is left for last, because dialogs such as the alerts are its children.
        // The loop goes over a copy of the list, so closing a window does not disturb it.
        for (QWidget* shown : QApplication::topLevelWidgets())
            if (shown != window.get() && shown->isVisible())
                shown->close();
        window->close();
        // Deletes the window and its children before the base class cleans up, since the window
        // works on the state that is taken down there.
        window.reset();
        WindowTestCase::cleanup();
    }
};

} // namespace pemo::testing
