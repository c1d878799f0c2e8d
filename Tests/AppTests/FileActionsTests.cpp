// The main window's File Actions on the real window offscreen: each command chosen through
// its menu action on the active side's selection, its questions answered on the real dialogs
// with the keyboard and the mouse, the preview window with text, an image and a file it
// cannot show, and the editor, terminal and drive mount handed to fake programs first on
// PATH. Screenshots of the preview and of a question go into the build tree.

#include <QtTest>

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>

#include "DialogDriving.hpp"
#include "IconTheme.hpp"
#include "Panes/PreviewContent.hpp"
#include "Panes/PreviewWindow.hpp"
#include "Parts/AlertDialog.hpp"
#include "Parts/DialogPrompts.hpp"
#include "Session/SessionModel.hpp"
#include "State/AppState.hpp"
#include "Support/FakePrograms.hpp"
#include "Support/LanguageScope.hpp"
#include "Support/SessionTestSupport.hpp"
#include "Support/WindowTestCase.hpp"
#include "Window/MainWindow.hpp"

using namespace pemo;
using namespace pemo::testing;
using namespace Qt::Literals::StringLiterals;

namespace {

// Upper limit in milliseconds for the polling waits below. They end as soon as their condition
// holds, so the full thirty seconds pass only when an expected state never comes.
constexpr int waitMs = 30000;

// One fixed moment in UTC for the files put on the fake server, so a listing does not depend on
// the clock or the time zone of the machine.
const QDateTime date = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC);

// Polls the active modal widget until it is a visible AlertDialog asking exactly this message.
// Choosing a command has to return while its question is still open, otherwise the test would
// never get here to answer it. Null means the question did not come; callers check that before
// they touch the dialog.
AlertDialog* waitForDialog(const QString& message)
{
    AlertDialog* dialog = nullptr;
    (void)QTest::qWaitFor([&] {
        dialog = qobject_cast<AlertDialog*>(QApplication::activeModalWidget());
        return dialog && dialog->isVisible() && dialog->spec().message == message;
    }, waitMs);
    if (!dialog || dialog->spec().message != message)
        qWarning("no question “%s”", qPrintable(message));
    // The last poll may have left another question in the pointer, so the message is compared once
    // more and a dialog that asks something else is turned into null.
    return dialog && dialog->spec().message == message ? dialog : nullptr;
}

// Finds a button by its exact English title, which works because the test class holds the language
// at en-US. Gives null if the dialog has no such button.
QPushButton* buttonOf(AlertDialog* dialog, const QString& title)
{
    for (QPushButton* button : dialog->buttons())
        if (button->text() == title)
            return button;
    return nullptr;
}

// A file that cannot be opened gives the same empty array as an empty file. The callers look for
// content that is not empty, so a missing file fails their comparison.
QByteArray contentOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// Every test starts with a new AppState and a new window from init. A test usually puts files in
// place, selects them, picks the command with choose and then answers the dialog or inspects the
// preview. The language scope is a member, so it covers all tests of the run.
class FileActionsTests : public testing::WindowTestCase {
    Q_OBJECT

    const LanguageScope english{u"en-US"_s};
    // Null in tests that stay local; connectToServer sets it and cleanup lets go of it.
    std::shared_ptr<SessionServer> server;
    std::unique_ptr<MainWindow> window;

    // Goes through the window, so it may be used only between the window's creation in init and
    // its reset in cleanup.
    SessionModel& session() const { return window->session(); }
    QString local(const QString& name) const { return fixture->home() + u'/' + name; }

    // Starts a fake SFTP server holding the given files in /home/user and connects the window to
    // it. Each file contains its own name as text, so readme.md holds the bytes "readme.md"; the
    // preview and editor tests compare against that.
    void connectToServer(const QStringList& files)
    {
        server = fixture->opener->add(u"Files"_s);
        for (const QString& file : files)
            server->files->addFile(u"/home/user/"_s + file, file.toUtf8(), date);
        Bookmark bookmark = bookmarkOf(ProtocolKind::sftp, AuthMethod::privateKey, u"user"_s);
        testing::run(app->save(bookmark, std::nullopt));
        session().connect(bookmark);
        QTRY_COMPARE_WITH_TIMEOUT(session().status(), SessionModel::Status::connected(), waitMs);
        // Being connected does not yet mean that the folder is listed. Waiting for the number of
        // files as well lets callers select right away.
        QTRY_COMPARE_WITH_TIMEOUT(session().pane(PaneSide::remote).items().size(), files.size(), waitMs);
    }

    // Selects the named items on one side and makes it the active one.
    void select(PaneSide side, const QStringList& names)
    {
        const QList<FileItem>& items = side == PaneSide::local ? session().pane(PaneSide::local).items()
                                                               : session().pane(PaneSide::remote).items();
        QSet<QString> paths;
        for (const FileItem& item : items)
            if (names.contains(item.name))
                paths.insert(item.path);
        // A name that is not listed, or is listed twice, makes the counts differ. The comparison
        // then leaves this helper before the selection or the active side has changed.
        QCOMPARE(paths.size(), names.size());
        if (side == PaneSide::local)
            session().pane(PaneSide::local).setSelection(paths);
        else
            session().pane(PaneSide::remote).setSelection(paths);
        session().setActiveSide(side);
    }

    // Files the test just made: the pane is listed again (the session does not watch it).
    void relist(const QString& name)
    {
        // Callers write their files before this and wait for the one written last, so a listing
        // that contains it was read after the others were in place too.
        session().loadLocal();
        waitForLocal(name);
    }

    // With listed set to false it waits for the name to disappear, which is how the trash test
    // sees that the file has left the folder.
    void waitForLocal(const QString& name, bool listed = true)
    {
        QTRY_COMPARE_WITH_TIMEOUT(namesOf(session().pane(PaneSide::local).items()).contains(name), listed, waitMs);
    }

    // Waits until the action is enabled, because its state may follow a selection or a listing
    // with a delay. If it stays disabled, the failure message is the action's text.
    void choose(Command command)
    {
        QAction* action = window->action(command);
        QVERIFY(action);
        QTRY_VERIFY2_WITH_TIMEOUT(action->isEnabled(), qPrintable(action->text()), waitMs);
        action->trigger();
    }

    // Looks the window up anew on each poll, because it exists only while something is previewed.
    // Title and content must both carry the name: the same window is reused for the next file, and
    // a match on one of them could come while the other still belongs to the previous file.
    PreviewWindow* waitForPreview(const QString& name)
    {
        PreviewWindow* preview = nullptr;
        (void)QTest::qWaitFor([&] {
            preview = window->findChild<PreviewWindow*>();
            return preview && preview->isVisible() && preview->windowTitle() == name &&
                   preview->content().name == name;
        }, waitMs);
        return preview;
    }

private Q_SLOTS:
    // Hides the base class's slot of the same name, so it has to call it, and does so first
    // because the fixture is needed from the next line on.
    void init()
    {
        WindowTestCase::init();
        // Both folders are moved into the fixture's home before the AppState exists. Cached copies
        // and trashed files then land where the tests look for them, and the person's own cache
        // and trash are left alone.
        qputenv("XDG_CACHE_HOME", QFile::encodeName(fixture->home() + u"/.cache"_s));
        qputenv("XDG_DATA_HOME", QFile::encodeName(fixture->home() + u"/.local/share"_s));
        QVERIFY(QDir().mkpath(fixture->home() + u"/.local/share"_s));
        // The prompts are the real dialogs, while the opener, the secret store and the platform
        // come from the test support. The platform records opened addresses and terminal scripts
        // for the tests to read.
        AppState::Services services{std::make_shared<DialogPrompts>(), fixture->opener,
                                    std::make_shared<InMemorySecretStore>()};
        services.platform = fixture->platform;
        app = AppState::create(std::move(services));
        testing::run(app->start());
        window = std::make_unique<MainWindow>(app, AppWindows{});
        // The unique_ptr owns the window. With the attribute on, the close in cleanup would
        // schedule a second deletion of the same object.
        window->setAttribute(Qt::WA_DeleteOnClose, false);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get(), waitMs));
        QTRY_COMPARE_WITH_TIMEOUT(session().pane(PaneSide::local).path(), fixture->home(), waitMs);
    }

    // The order matters: an open dialog goes first, then the window, which was given the app, then
    // the server, and only then is the app asked to quit and checked for release.
    void cleanup()
    {
        // A failed check returns from the test at once and can leave its question open; a modal
        // dialog would then block the window's closing and the tests after it.
        if (QWidget* modal = QApplication::activeModalWidget())
            modal->close();
        window->close();
        window.reset();
        server.reset();
        app->quit();
        QVERIFY(testing::released(app));
        WindowTestCase::cleanup();
    }

    void aNewFolderIsNamedInItsDialog()
    {
        choose(Command::newFolder);
        AlertDialog* dialog = waitForDialog(u"New Folder"_s);
        QVERIFY(dialog);
        QCOMPARE(dialog->field()->text(), u"New Folder"_s);
        QCOMPARE(dialog->field()->accessibleName(), u"New Folder"_s);
        QTRY_VERIFY_WITH_TIMEOUT(dialog->field()->hasFocus(), waitMs);
        QCOMPARE(dialog->buttons().first()->text(), u"Create"_s);
        // The field is not cleared first. The folder ends up as "Reports" and not "New
        // FolderReports" only because the suggested name is selected when the field has the focus.
        QTest::keyClicks(dialog->field(), u"Reports"_s);
        saveGrab(dialog, u"new-folder"_s);
        QTest::keyClick(dialog->field(), Qt::Key_Return);

        waitForLocal(u"Reports"_s);
        QVERIFY(QFileInfo(local(u"Reports"_s)).isDir());
    }

    void aServerItemIsRenamedAndDeletedAfterItsQuestions()
    {
        connectToServer({u"a.txt"_s, u"keep.txt"_s});
        select(PaneSide::remote, {u"a.txt"_s});
        choose(Command::rename);
        AlertDialog* rename = waitForDialog(u"Rename “a.txt”"_s);
        QVERIFY(rename);
        QCOMPARE(rename->field()->text(), u"a.txt"_s);
        typeInto(rename->field(), u"b.txt"_s);
        QTest::mouseClick(buttonOf(rename, u"Rename"_s), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(server->files->exists(u"/home/user/b.txt"_s, {}), waitMs);
        // The server has the new name before the pane lists it again, and the selection that
        // follows needs the listed item.
        QTRY_VERIFY_WITH_TIMEOUT(namesOf(session().pane(PaneSide::remote).items()).contains(u"b.txt"_s), waitMs);

        // Escape keeps the file; Delete removes it.
        select(PaneSide::remote, {u"b.txt"_s});
        choose(Command::remove);
        AlertDialog* question = waitForDialog(u"Delete „b.txt“ on the server?"_s);
        QVERIFY(question);
        // Delete cannot be undone and looks it; Cancel looks as always.
        QPushButton* remove = buttonOf(question, u"Delete"_s);
        QPushButton* cancel = buttonOf(question, u"Cancel"_s);
        QVERIFY(remove->palette().color(QPalette::ButtonText) != cancel->palette().color(QPalette::ButtonText));
        saveGrab(question, u"delete-on-server"_s);
        QTest::keyClick(question, Qt::Key_Escape);
        QTRY_VERIFY_WITH_TIMEOUT(!QApplication::activeModalWidget(), waitMs);
        // Nothing signals that a deletion was not sent, so a short fixed pause gives a mistaken
        // one time to reach the server before the file is looked for.
        QTest::qWait(100);
        QVERIFY(server->files->exists(u"/home/user/b.txt"_s, {}));

        // The cancelled question left b.txt selected, so the command can be chosen again without a
        // new selection.
        choose(Command::remove);
        question = waitForDialog(u"Delete „b.txt“ on the server?"_s);
        QVERIFY(question);
        QTest::mouseClick(buttonOf(question, u"Delete"_s), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(namesOf(session().pane(PaneSide::remote).items()), QStringList{u"keep.txt"_s},
                                  waitMs);
        QVERIFY(!server->files->exists(u"/home/user/b.txt"_s, {}));
    }

    void localItemsGoToTheTrashAndAreDuplicated()
    {
        writeFile(local(u"old.txt"_s), "old");
        writeFile(local(u"report.txt"_s), "report");
        relist(u"report.txt"_s);

        select(PaneSide::local, {u"report.txt"_s});
        choose(Command::duplicate);
        // The word is put before the extension: report.txt becomes "report copy.txt".
        waitForLocal(u"report copy.txt"_s);
        QCOMPARE(contentOf(local(u"report copy.txt"_s)), QByteArray("report"));

        select(PaneSide::local, {u"old.txt"_s});
        choose(Command::remove);
        AlertDialog* question = waitForDialog(u"Move „old.txt“ to the Trash?"_s);
        QVERIFY(question);
        QTest::mouseClick(buttonOf(question, u"Move to Trash"_s), Qt::LeftButton);
        waitForLocal(u"old.txt"_s, false);
        QCOMPARE(contentOf(fixture->home() + u"/.local/share/Trash/files/old.txt"_s), QByteArray("old"));
    }

    void thePreviewShowsTextImagesAndWhatItCannotShow()
    {
        writeFile(local(u"notes.txt"_s), "Shopping list\n- apples\n- bread\n");
        QImage image(320, 200, QImage::Format_RGB32);
        // The yellow rectangle covers x 40 to 159 and y 40 to 119, so the pixel checked later at
        // (100, 80) lies in its middle. The temporary painter ends with its statement, before the
        // image is saved.
        image.fill(QColor(u"#3B82F6"_s));
        QPainter(&image).fillRect(40, 40, 120, 80, Qt::yellow);
        QVERIFY(image.save(local(u"photo.png"_s)));
        // The length is passed because the data begins with a zero byte, where a constructor
        // without a length would stop and leave the file empty.
        writeFile(local(u"data.bin"_s), QByteArray("\x00\x01\x02\x03binary", 10));
        relist(u"data.bin"_s);

        select(PaneSide::local, {u"notes.txt"_s});
        choose(Command::quickLook);
        PreviewWindow* preview = waitForPreview(u"notes.txt"_s);
        QVERIFY(preview);
        auto* text = named<QPlainTextEdit>(preview, u"Contents of “notes.txt”"_s);
        QVERIFY(text && text->isVisible());
        QCOMPARE(text->toPlainText(), u"Shopping list\n- apples\n- bread\n"_s);
        saveGrab(preview, u"preview-text"_s);

        // A newer file replaces the one shown in the same window.
        select(PaneSide::local, {u"photo.png"_s});
        choose(Command::quickLook);
        QVERIFY(waitForPreview(u"photo.png"_s) == preview);
        // The picture is called by the file's name, as the window is.
        auto* picture = qobject_cast<QLabel*>(preview->findChild<QScrollArea*>()->widget());
        QVERIFY(picture);
        QCOMPARE(picture->accessibleName(), u"photo.png"_s);
        QTRY_VERIFY_WITH_TIMEOUT(picture->isVisible(), waitMs);
        QCOMPARE(picture->pixmap().size(), QSize(320, 200));
        QCOMPARE(picture->pixmap().toImage().pixelColor(100, 80), QColor(Qt::yellow));
        saveGrab(preview, u"preview-image"_s);

        select(PaneSide::local, {u"data.bin"_s});
        choose(Command::quickLook);
        QVERIFY(waitForPreview(u"data.bin"_s));
        // Only labels on screen count, since the same window has just shown a picture in a label
        // of its own.
        QStringList labels;
        for (QLabel* label : preview->findChildren<QLabel*>())
            if (label->isVisible())
                labels << label->text();
        QVERIFY2(labels.contains(PreviewContent::noPreviewMessage()), qPrintable(labels.join(u" | "_s)));
        saveGrab(preview, u"preview-nothing"_s);
        QTest::mouseClick(named<QPushButton>(preview, u"Open with Default Application"_s), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(fixture->platform->openedUrls(), QList{QUrl::fromLocalFile(local(u"data.bin"_s))}, waitMs);

        QTest::mouseClick(named<QPushButton>(preview, u"Close"_s), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!session().previewPath(), waitMs);
        QTRY_VERIFY_WITH_TIMEOUT(!window->findChild<PreviewWindow*>(), waitMs);
    }

    void aServerFileIsPreviewedFromItsCacheCopy()
    {
        connectToServer({u"readme.md"_s});
        select(PaneSide::remote, {u"readme.md"_s});
        choose(Command::quickLook);
        PreviewWindow* preview = waitForPreview(u"readme.md"_s);
        QVERIFY(preview);
        // The path lies below the cache folder that init set, which shows that a local copy is
        // displayed and not the server's path.
        QVERIFY(preview->path().startsWith(fixture->home() + u"/.cache/ftp-pemo/preview/"_s));
        QCOMPARE(named<QPlainTextEdit>(preview, u"Contents of “readme.md”"_s)->toPlainText(), u"readme.md"_s);
        QTest::keyClick(preview, Qt::Key_Escape);
        QTRY_VERIFY_WITH_TIMEOUT(!session().previewPath(), waitMs);
    }

    void theEditorTerminalAndMountGetTheirPrograms()
    {
        const FakePrograms programs({u"code"_s, u"sshfs"_s, u"xdg-terminal-exec"_s});
        AppSettings settings = app->settings();
        // Without this choice an edited file is handed to the platform's default opener, and the
        // fake editor would never run.
        settings.editor = AppSettings::Editor::vsCode;
        app->setSettings(settings);
        connectToServer({u"site.conf"_s});

        select(PaneSide::remote, {u"site.conf"_s});
        choose(Command::editInEditor);
        QTRY_VERIFY_WITH_TIMEOUT(programs.ran(u"code"_s), waitMs);
        // Taking the argument with value gives an empty string when there is none, so the path
        // check below fails instead of reading past the list.
        const QString copy = programs.arguments(u"code"_s).value(0);
        QVERIFY(copy.startsWith(fixture->home() + u"/.cache/ftp-pemo/edit/"_s));
        QCOMPARE(contentOf(copy), QByteArray("site.conf"));
        QCOMPARE(app->edits().size(), qsizetype(1));

        choose(Command::openTerminal);
        QTRY_COMPARE_WITH_TIMEOUT(fixture->platform->terminalScripts().size(), qsizetype(1), waitMs);
        QVERIFY(contentOf(fixture->platform->terminalScripts().front()).contains("exec /usr/bin/ssh -p 22 -l 'user' --"));

        choose(Command::mount);
        QTRY_VERIFY_WITH_TIMEOUT(programs.ran(u"sshfs"_s), waitMs);
        const QString folder = fixture->home() + u"/ftp-pemo-Laufwerke/Files"_s;
        // The mount point is the second argument of sshfs, after the remote folder.
        QCOMPARE(programs.arguments(u"sshfs"_s).value(1), folder);
        // The list must hold the mounted folder alone, which also shows that the editor and
        // terminal steps opened nothing through the platform.
        QTRY_COMPARE_WITH_TIMEOUT(fixture->platform->openedUrls(), QList{QUrl::fromLocalFile(folder)}, waitMs);
        QVERIFY(!session().errorMessage());
    }

    void zipContentsAreHandedToTheSession()
    {
        writeFile(local(u"inner.txt"_s), "inside");
        relist(u"inner.txt"_s);
        // The home also holds the hidden .local folder made in init. A count of one shows that it
        // is not among the items, so the archive is made of inner.txt alone and takes its name.
        QCOMPARE(session().pane(PaneSide::local).items().size(), qsizetype(1));
        session().compress(session().pane(PaneSide::local).items());
        waitForLocal(u"inner.txt.zip"_s);
        select(PaneSide::local, {u"inner.txt.zip"_s});
        choose(Command::viewZipContents);
        QTRY_VERIFY_WITH_TIMEOUT(session().zipListing().has_value(), waitMs);
        QCOMPARE(session().zipListing()->name, u"inner.txt.zip"_s);
        QVERIFY(session().zipListing()->text.contains(u"inner.txt"_s));
    }
};

QTEST_MAIN(FileActionsTests)
#include "FileActionsTests.moc"
