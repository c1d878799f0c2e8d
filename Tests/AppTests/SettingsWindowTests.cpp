// The settings, help and licences windows drawn offscreen over an application state on a
// temporary database, used by clicking and typing: every tab opens, each control writes its
// setting (and an unchanged choice writes nothing), known keys and watched synchronisations
// are removed, the AI access grants are stored, and the help search and licences show what
// they should.

#include <QtTest>

#include <QPointer>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTextCursor>

#include <memory>

#include "AccessibleNames.hpp"
#include "Database.hpp"
#include "DialogDriving.hpp"
#include "IconTheme.hpp"
#include "L10n.hpp"
#include "Parts/ElidedLabel.hpp"
#include "Settings/HelpContent.hpp"
#include "Settings/HelpWindow.hpp"
#include "Settings/LicenseEntry.hpp"
#include "Settings/LicensesWindow.hpp"
#include "Settings/McpSettingsPage.hpp"
#include "Settings/SettingsRows.hpp"
#include "Settings/SettingsWindow.hpp"
#include "State/AppState.hpp"
#include "Support/AppTestSupport.hpp"
#include "Support/RunTask.hpp"
#include "Window/AppWindows.hpp"

using namespace pemo;
using namespace pemo::testing;
using namespace Qt::Literals::StringLiterals;

// The limit of a wait for a state: a busy machine may take long, and only a state that never
// comes should fail.
constexpr int waitMs = 30000;

namespace {

template <typename T> T* child(QWidget* root, const std::function<bool(T*)>& match)
{
    for (T* widget : root->findChildren<T*>())
        if (match(widget))
            return widget;
    return nullptr;
}

QCheckBox* checkBox(QWidget* root, const QString& text)
{
    return child<QCheckBox>(root, [&](QCheckBox* box) { return box->text() == text; });
}

QPushButton* button(QWidget* root, const QString& text)
{
    return child<QPushButton>(root, [&](QPushButton* b) { return b->text() == text && b->isVisible(); });
}

QStringList labelTexts(QWidget* root)
{
    QStringList texts;
    for (QLabel* label : root->findChildren<QLabel*>()) {
        if (auto* elided = qobject_cast<ElidedLabel*>(label))
            texts << elided->fullText();
        else if (label->isVisibleTo(root))
            texts << label->text();
    }
    return texts;
}

// Chooses an item of a combo box as a person does: opens it, then Return on the item.
void choose(QComboBox* combo, int index)
{
    combo->setFocus();
    combo->showPopup();
    QAbstractItemView* view = combo->view();
    QTRY_VERIFY_WITH_TIMEOUT(view->isVisible(), waitMs);
    view->setCurrentIndex(combo->model()->index(index, 0));
    QTest::keyClick(view, Qt::Key_Return);
    // The closed popup hands the activation back to the window, late on this platform.
    QTRY_VERIFY_WITH_TIMEOUT(!view->isVisible(), waitMs);
    QTest::qWait(20);
    QApplication::setActiveWindow(combo->window());
    QTRY_COMPARE_WITH_TIMEOUT(QApplication::activeWindow(), combo->window(), waitMs);
}

// What the toolkit was asked to open, in place of its own start of the desktop's program.
class OpenedUrls : public QObject {
    Q_OBJECT

public:
    QList<QUrl> urls;

public Q_SLOTS:
    void open(const QUrl& url) { urls.append(url); }
};

void clickOn(QWidget* widget)
{
    QVERIFY(widget);
    // Rows added a moment ago are laid out on the next pass of the event loop.
    QTRY_VERIFY_WITH_TIMEOUT(!widget->rect().isEmpty(), waitMs);
    // A check box takes clicks on its box and its text, not on the free space after them.
    const QPoint point = qobject_cast<QCheckBox*>(widget) ? QPoint(6, widget->height() / 2) : widget->rect().center();
    QTest::mouseClick(widget, Qt::LeftButton, {}, point);
}

} // namespace

class SettingsWindowTests : public QObject {
    Q_OBJECT

    // The windows remember their frames: in this folder, never in the user's settings.
    QTemporaryDir config;
    std::unique_ptr<QTemporaryDir> folder;
    std::shared_ptr<ScriptedPrompts> prompts;
    std::shared_ptr<AppState> state;
    std::unique_ptr<SettingsWindow> window;

    SettingsWindow* open(SettingsWindow::Hooks hooks = {})
    {
        window = std::make_unique<SettingsWindow>(state, std::move(hooks));
        window->show();
        QApplication::setActiveWindow(window.get());
        (void)QTest::qWaitForWindowActive(window.get(), waitMs);
        return window.get();
    }

    QWidget* showTab(int index)
    {
        window->tabs()->setCurrentIndex(index);
        QWidget* tab = window->tabs()->currentWidget();
        QTest::qWait(20);
        return tab;
    }

    Bookmark storedBookmark(const QString& name)
    {
        Bookmark bookmark = bookmarkOf(ProtocolKind::sftp, AuthMethod::password, u"deploy"_s);
        bookmark.name = name;
        testing::run(state->save(bookmark, std::nullopt));
        return bookmark;
    }

private Q_SLOTS:
    void initTestCase()
    {
        qputenv("XDG_CONFIG_HOME", config.filePath(u"config"_s).toUtf8());
        setUpIconTheme();
    }

    void init()
    {
        folder = std::make_unique<QTemporaryDir>();
        qputenv("PEMO_DB", folder->filePath(u"pemo.sqlite"_s).toUtf8());
        prompts = std::make_shared<ScriptedPrompts>();
        state = AppState::create({prompts, std::make_shared<CountingOpener>(), std::make_shared<InMemorySecretStore>()});
        testing::run(state->start());
    }

    void cleanup()
    {
        window.reset();
        state->quit();
        QVERIFY(testing::released(state));
    }

    void everyTabOpens()
    {
        storedBookmark(u"Web Server"_s);
        open();
        const SettingsLabels t = SettingsLabels::current();
        QCOMPARE(window->tabs()->count(), 5);
        const QStringList titles{t.generalTab, t.syncTab, t.securityTab, t.privacyTab, t.aiTab};
        const QStringList names{u"general"_s, u"sync"_s, u"security"_s, u"privacy"_s, u"ai"_s};
        for (int i = 0; i < 5; ++i) {
            QCOMPARE(window->tabs()->tabText(i), titles[i]);
            QVERIFY(!window->tabs()->tabIcon(i).isNull());
            clickOn(window->tabs()->tabBar());
            QTest::mouseClick(window->tabs()->tabBar(), Qt::LeftButton, {},
                              window->tabs()->tabBar()->tabRect(i).center());
            QCOMPARE(window->tabs()->currentIndex(), i);
            QVERIFY(window->tabs()->currentWidget()->isVisible());
            QTest::qWait(50);
            saveGrab(window.get(), names[i] + u'-' + toRaw(L10n::current()));
        }
        // The empty lists say so.
        QVERIFY(labelTexts(window->tabs()->widget(1)).contains(t.noWatchedSyncs));
        QVERIFY(labelTexts(window->tabs()->widget(2)).contains(t.noKnownKeys));
        // The database's folder, as configured.
        QVERIFY(labelTexts(window->tabs()->widget(3)).contains(folder->path()));
    }

    // A screen reader knows every picker, stepper and switch of every tab by its label.
    void everyControlIsKnownByItsLabel()
    {
        storedBookmark(u"Web Server"_s);
        open();
        clickOn(checkBox(showTab(4), McpSettingsLabels::current().masterSwitch));
        QTRY_VERIFY_WITH_TIMEOUT(state->db()->mcpEnabled(), waitMs);
        for (int i = 0; i < window->tabs()->count(); ++i) {
            QWidget* tab = showTab(i);
            QVERIFY2(unlabelledControls(tab).isEmpty(), qPrintable(unlabelledControls(tab).join(u", "_s)));
        }
    }

    void generalControlsWriteTheSettings()
    {
        open();
        QWidget* general = showTab(0);
        const SettingsLabels t = SettingsLabels::current();
        QSignalSpy changes(state.get(), &AppState::settingsChanged);

        clickOn(checkBox(general, t.singlePane));
        QVERIFY(state->settings().singlePaneMode);
        clickOn(checkBox(general, t.confirmDeletes));
        QVERIFY(!state->settings().confirmDeletes);

        auto* stepper = general->findChild<QSpinBox*>();
        QCOMPARE(stepper->value(), 2);
        stepper->setFocus();
        QTest::keyClick(stepper, Qt::Key_Up);
        QCOMPARE(state->settings().defaultConcurrentTransfers, 3);
        QVERIFY(labelTexts(general).contains(concurrentTransfersLabel(3)));
        for (int i = 0; i < 10; ++i)
            QTest::keyClick(stepper, Qt::Key_Up);
        QCOMPARE(state->settings().defaultConcurrentTransfers, 8);
        for (int i = 0; i < 10; ++i)
            QTest::keyClick(stepper, Qt::Key_Down);
        QCOMPARE(state->settings().defaultConcurrentTransfers, 1);

        // The editor that is already chosen writes nothing; the other one is stored.
        auto* editor = general->findChild<QComboBox*>();
        QCOMPARE(editor->count(), 2);
        changes.clear();
        choose(editor, 0);
        QCOMPARE(changes.count(), 0);
        choose(editor, 1);
        QCOMPARE(changes.count(), 1);
        QCOMPARE(state->settings().editor, AppSettings::Editor::vsCode);
        QTRY_COMPARE_WITH_TIMEOUT(state->db()->loadSettings(), state->settings(), waitMs);

        // A change made elsewhere shows at once.
        AppSettings other = state->settings();
        other.showHiddenFiles = true;
        state->setSettings(other);
        QVERIFY(checkBox(general, t.showHidden)->isChecked());
    }

    // Linux cannot hide a window from screen capture: the stored switches are shown, disabled.
    void screenCaptureSwitchesAreShownDisabled()
    {
        AppSettings settings = state->settings();
        settings.hideFromScreenCapture = true;
        state->setSettings(settings);
        open();
        QWidget* security = showTab(2);
        const SettingsLabels t = SettingsLabels::current();
        QCheckBox* credentials = checkBox(security, t.protectCredentials);
        QCheckBox* windows = checkBox(security, t.hideWindows);
        QVERIFY(!credentials->isEnabled());
        QVERIFY(!windows->isEnabled());
        QVERIFY(credentials->isChecked());
        QVERIFY(windows->isChecked());
        clickOn(windows);
        QVERIFY(state->settings().hideFromScreenCapture);
        QVERIFY(labelTexts(security).contains(t.captureUnavailable));
    }

    // One host trusted on two ports is two rows; removing one leaves the other.
    void forgettingAKnownHostRemovesItsRow()
    {
        const QDateTime now = QDateTime::currentDateTimeUtc();
        state->db()->trust(KnownHost{u"files.example.org"_s, 22, u"ssh-ed25519"_s, u"SHA256:one"_s, now});
        state->db()->trust(KnownHost{u"files.example.org"_s, 2222, u"ssh-ed25519"_s, u"SHA256:two"_s, now});
        testing::run(state->reload());
        open();
        QWidget* security = showTab(2);
        const QString remove = SettingsLabels::current().remove;
        QVERIFY(named<QPushButton>(security, remove + u" files.example.org:22"_s));
        QVERIFY(named<QPushButton>(security, remove + u" files.example.org:2222"_s));
        auto* fingerprint = child<QLineEdit>(security, [](QLineEdit* e) { return e->text().endsWith(u"SHA256:two"_s); });
        QVERIFY(fingerprint && fingerprint->isReadOnly());

        saveGrab(window.get(), u"known-hosts-"_s + toRaw(L10n::current()));
        clickOn(named<QPushButton>(security, remove + u" files.example.org:2222"_s));
        QTRY_COMPARE_WITH_TIMEOUT(state->knownHosts().size(), 1, waitMs);
        QCOMPARE(state->db()->allKnownHosts().size(), 1);
        QCOMPARE(state->db()->allKnownHosts().first().port, 22);
        QTRY_VERIFY_WITH_TIMEOUT(
            !child<QPushButton>(
                security, [&](QPushButton* b) { return b->accessibleName() == remove + u" files.example.org:2222"_s; }),
            waitMs);
        QVERIFY(named<QPushButton>(security, remove + u" files.example.org:22"_s));
    }

    void watchedSyncRows()
    {
        Bookmark unnamed = storedBookmark(QString());
        const SyncProfile profile{QUuid::createUuid(), unnamed.id, u"/home/anna/Site"_s, u"/var/www"_s,
                                  u"upload"_s, false, 15, std::nullopt};
        state->db()->save(profile);
        testing::run(state->reload());
        QList<QUuid> forgotten;
        SettingsWindow::Hooks hooks;
        hooks.forgetPendingSync = [&](const QUuid& id) { forgotten << id; };
        window = std::make_unique<SettingsWindow>(state, hooks);
        window->show();
        QWidget* syncs = showTab(1);

        const QStringList texts = labelTexts(syncs);
        QVERIFY(texts.contains(unnamed.host));
        QVERIFY(texts.contains(watchedSyncFolders(profile)));
        QVERIFY(texts.contains(L(u"alle 15 min · zuletzt geprüft: noch nie"_s, u"every 15 min · last checked: never"_s)));

        clickOn(named<QPushButton>(syncs, SettingsLabels::current().remove + u' ' + unnamed.host));
        QTRY_VERIFY_WITH_TIMEOUT(state->syncProfiles().isEmpty(), waitMs);
        QVERIFY(state->db()->syncProfiles().isEmpty());
        QCOMPARE(forgotten, QList<QUuid>{profile.id});
        QTRY_VERIFY_WITH_TIMEOUT(labelTexts(syncs).contains(SettingsLabels::current().noWatchedSyncs), waitMs);
    }

    void clearingTheHistory()
    {
        const Bookmark bookmark = storedBookmark(u"Web Server"_s);
        state->db()->recordConnection(bookmark.id, QDateTime::currentDateTimeUtc());
        testing::run(state->reload());
        QCOMPARE(state->recents().size(), 1);
        open();
        QWidget* privacy = showTab(3);
        clickOn(button(privacy, SettingsLabels::current().clearHistory));
        QTRY_VERIFY_WITH_TIMEOUT(state->recents().isEmpty(), waitMs);
        QVERIFY(state->db()->recentBookmarks(8).isEmpty());
    }

    // The database is shown through the window's hook, the application's way to the file
    // manager; handed none, the window offers nothing that would reach the toolkit's call,
    // which forks on the main thread.
    void showingTheDatabaseGoesThroughTheRevealHook()
    {
        OpenedUrls toolkit;
        QDesktopServices::setUrlHandler(u"file"_s, &toolkit, "open");
        open();
        QWidget* privacy = showTab(3);
        QVERIFY(!button(privacy, SettingsLabels::current().showInFileManager)->isEnabled());

        QStringList revealed;
        SettingsWindow::Hooks hooks;
        hooks.reveal = [&revealed](const QString& path) { revealed.append(path); };
        open(std::move(hooks));
        privacy = showTab(3);
        clickOn(button(privacy, SettingsLabels::current().showInFileManager));
        QCOMPARE(revealed, QStringList{PemoDatabase::defaultURL()});
        QDesktopServices::unsetUrlHandler(u"file"_s);
        QCOMPARE(toolkit.urls, QList<QUrl>());
    }

    // Choosing "Read only" stores the grant and shows its rows; the server folder is stored
    // trimmed on Return; a link to /etc is refused in red and nothing is shared.
    void aiAccessGrants()
    {
        const Bookmark bookmark = storedBookmark(u"Web Server"_s);
        open();
        QWidget* ai = showTab(4);
        const McpSettingsLabels labels = McpSettingsLabels::current();
        McpSettingsPage* page = window->aiPage();
        GrantRows* rows = page->rowsOf(bookmark.id);
        QVERIFY(rows);
        auto* access = rows->findChild<QComboBox*>();
        auto* serverFolder = rows->findChild<QLineEdit*>();

        // Off: the grant rows cannot be used.
        QTRY_VERIFY_WITH_TIMEOUT(!access->isEnabled(), waitMs);
        clickOn(checkBox(ai, labels.masterSwitch));
        QTRY_VERIFY_WITH_TIMEOUT(state->db()->mcpEnabled(), waitMs);
        QTRY_VERIFY_WITH_TIMEOUT(access->isEnabled(), waitMs);
        QVERIFY(!serverFolder->isVisible());

        choose(access, 1);
        QTRY_COMPARE_WITH_TIMEOUT(state->db()->mcpGrant(bookmark.id),
                                  std::optional(McpGrant{bookmark.id, McpAccess::read, {}, {}, false}), waitMs);
        QTRY_VERIFY_WITH_TIMEOUT(serverFolder->isVisible(), waitMs);
        QVERIFY(button(rows, labels.addFolder));
        // A label added to a shown row appears with the next turn of the event loop.
        QTRY_VERIFY_WITH_TIMEOUT(labelTexts(rows).contains(labels.noLocalFolders), waitMs);

        clickOn(serverFolder);
        QTRY_VERIFY_WITH_TIMEOUT(serverFolder->hasFocus(), waitMs);
        QTest::keyClicks(serverFolder, u"  /srv  "_s);
        QTest::keyClick(serverFolder, Qt::Key_Return);
        QTRY_COMPARE_WITH_TIMEOUT(state->db()->mcpGrant(bookmark.id)->remoteRoot, u"/srv"_s, waitMs);
        // Typing is kept as typed; Return again stores nothing new.
        QCOMPARE(serverFolder->text(), u"  /srv  "_s);
        QTest::keyClick(serverFolder, Qt::Key_Return);
        QTest::qWait(50);
        QCOMPARE(state->db()->mcpGrant(bookmark.id)->remoteRoot, u"/srv"_s);

        // A reload of the lists (after any connection, save or trusted key) leaves the field
        // being typed in as it is, and stores nothing half-typed.
        const QPointer<QLineEdit> typing = serverFolder;
        QTest::keyClicks(serverFolder, u"/half"_s);
        testing::run(state->reload());
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(typing);
        QCOMPARE(page->rowsOf(bookmark.id), rows);
        QVERIFY(serverFolder->hasFocus());
        QCOMPARE(serverFolder->text(), u"  /srv  /half"_s);
        QCOMPARE(state->db()->mcpGrant(bookmark.id)->remoteRoot, u"/srv"_s);
        serverFolder->setText(u"/srv"_s);
        QTest::keyClick(serverFolder, Qt::Key_Return);

        QTemporaryDir links;
        const QString etc = links.filePath(u"etc"_s);
        QVERIFY(QFile::link(u"/etc"_s, etc));
        prompts->folders.push_back(etc);
        clickOn(button(rows, labels.addFolder));
        auto* error = page->findChild<QLabel*>(u"error"_s);
        QTRY_VERIFY_WITH_TIMEOUT(error->isVisible(), waitMs);
        QCOMPARE(error->text(), L(u"System-, Programm- und Library-Ordner lassen sich nicht freigeben."_s,
                                  u"System, application and Library folders cannot be shared."_s));
        QVERIFY(state->db()->mcpGrant(bookmark.id)->localFolders.isEmpty());

        const QString project = QFileInfo(links.path()).canonicalFilePath() + u"/project"_s;
        QVERIFY(QDir().mkpath(project));
        prompts->folders.push_back(project);
        clickOn(button(rows, labels.addFolder));
        QTRY_COMPARE_WITH_TIMEOUT(state->db()->mcpGrant(bookmark.id)->localFolders, QStringList{project}, waitMs);
        QTRY_VERIFY_WITH_TIMEOUT(!error->isVisible(), waitMs);
        saveGrab(window.get(), u"ai-granted-"_s + toRaw(L10n::current()));

        // No access hides the rows and keeps the folders.
        choose(access, 0);
        QTRY_COMPARE_WITH_TIMEOUT(state->db()->mcpGrant(bookmark.id)->access, McpAccess::off, waitMs);
        QTRY_VERIFY_WITH_TIMEOUT(!serverFolder->isVisible(), waitMs);
        QCOMPARE(state->db()->mcpGrant(bookmark.id)->localFolders, QStringList{project});
    }

    // The set-up texts wrap to the page's width and show every line, however narrow it is.
    void theSetupTextsShowEveryLine_data()
    {
        QTest::addColumn<int>("width");
        QTest::newRow("as opened") << 0;
        QTest::newRow("narrow") << 420;
        QTest::newRow("wide") << 1000;
    }

    void theSetupTextsShowEveryLine()
    {
        QFETCH(int, width);
        open();
        if (width > 0)
            window->resize(width, window->height());
        QWidget* ai = showTab(4);
        const QList<QPlainTextEdit*> texts = ai->findChildren<QPlainTextEdit*>();
        QVERIFY(!texts.isEmpty());
        for (QPlainTextEdit* text : texts) {
            QTextCursor end(text->document());
            end.movePosition(QTextCursor::End);
            QTRY_VERIFY2_WITH_TIMEOUT(text->cursorRect(end).bottom() <= text->viewport()->height()
                                          && text->cursorRect(QTextCursor(text->document())).top() >= 0,
                                      qPrintable(text->toPlainText().left(40)), waitMs);
        }
        saveGrab(window.get(), u"ai-setup-%1-"_s.arg(width) + toRaw(L10n::current()));
    }

    void aiAccessLog()
    {
        storedBookmark(u"Web Server"_s);
        const QDateTime now = QDateTime::currentDateTimeUtc();
        state->db()->appendMcpLog(McpLogEntry{std::nullopt, now, u"read_file"_s, u"Web Server"_s, u"/etc/passwd"_s,
                                              false, u"outside the shared folder"_s});
        state->db()->appendMcpLog(McpLogEntry{std::nullopt, now, u"list"_s, u"Web Server"_s, u"/srv"_s, true, {}});
        open();
        QWidget* ai = showTab(4);
        const McpSettingsLabels labels = McpSettingsLabels::current();
        QTRY_VERIFY_WITH_TIMEOUT(labelTexts(ai).contains(u"outside the shared folder  /etc/passwd"_s), waitMs);
        QVERIFY(labelTexts(ai).contains(u"list  Web Server"_s));
        QVERIFY(child<QLabel>(ai, [&](QLabel* l) { return l->accessibleName() == labels.refusedOrFailed; }));

        // The snippets are there to copy also while the switch is off.
        QPushButton* copy = named<QPushButton>(ai, labels.copy + u": "_s + labels.commandTitle);
        QVERIFY(copy && copy->isEnabled());

        QPushButton* clear = button(ai, labels.clearLog);
        QVERIFY(clear->isEnabled());
        clickOn(clear);
        QTRY_VERIFY_WITH_TIMEOUT(labelTexts(ai).contains(labels.noAccess), waitMs);
        QVERIFY(!clear->isEnabled());
        QVERIFY(state->db()->mcpLog(10).isEmpty());
    }

    void helpSearch()
    {
        HelpWindow help;
        help.show();
        (void)QTest::qWaitForWindowExposed(&help, waitMs);
        QCOMPARE(help.windowTitle(), HelpLabels::current().windowTitle);
        QCOMPARE(help.topicList()->count(), 13);
        QCOMPARE(help.shownTopicID(), std::optional(u"start"_s));
        QCOMPARE(help.topicList()->selectedItems().first()->data(Qt::UserRole).toString(), u"start"_s);
        saveGrab(&help, u"help-"_s + toRaw(L10n::current()));

        // A bullet draws its text without the bullet's own characters.
        const HelpTopic start = HelpContent::topics(false).first();
        const QStringList shown = labelTexts(help.detail());
        QVERIFY(shown.contains(classifyParagraph(start.paragraphs[3]).text));
        QVERIFY(!shown.contains(start.paragraphs[3]));

        // A query that filters out the selected topic shows the first remaining one.
        QTest::keyClicks(help.searchField(), u"pemopart"_s);
        QCOMPARE(help.topicList()->count(), 2);
        QVERIFY(help.topicList()->selectedItems().isEmpty());
        QCOMPARE(help.shownTopicID(), std::optional(u"integrity"_s));

        // A click selects.
        QListWidget* list = help.topicList();
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(1)).center());
        QCOMPARE(help.shownTopicID(), std::optional(u"trouble"_s));

        // Nothing found: the placeholder names the query.
        help.searchField()->clear();
        QTest::keyClicks(help.searchField(), u"zzqqxx"_s);
        QCOMPARE(help.topicList()->count(), 0);
        QVERIFY(!help.shownTopicID());
        auto* empty = help.detail()->findChild<QLabel*>(u"noResults"_s);
        QVERIFY(empty);
        QCOMPARE(empty->text(), HelpLabels::current().noResults(u"zzqqxx"_s));
    }

    // The menu commands open each window once and raise it again; the About box is not modal.
    void singleWindows()
    {
        SettingsWindow* settings = showSettingsWindow(state);
        QCOMPARE(showSettingsWindow(state), settings);
        QVERIFY(settings->isVisible());
        HelpWindow* help = showHelpWindow();
        QCOMPARE(showHelpWindow(), help);
        QWidget* about = showAboutPanel();
        QVERIFY(about->isVisible());
        QVERIFY(!QApplication::activeModalWidget());
        QVERIFY(labelTexts(about).join(u'\n').contains(aboutTexts().credits.trimmed()));
        for (QWidget* window : {static_cast<QWidget*>(settings), static_cast<QWidget*>(help), about})
            window->close();
        QTRY_VERIFY_WITH_TIMEOUT(QApplication::topLevelWidgets().count(settings) == 0, waitMs);
    }

    // The About box shows the name whole, the version, the program's icon and the credits.
    void aboutPanelShowsNameVersionIconAndCredits()
    {
        QWidget* about = showAboutPanel();
        (void)QTest::qWaitForWindowExposed(about, waitMs);
        const AboutTexts texts = aboutTexts();
        const QStringList labels = labelTexts(about);
        QVERIFY(labels.contains(QApplication::applicationName()));
        QVERIFY(labels.contains(texts.version));
        QVERIFY(labels.join(u'\n').contains(texts.credits.trimmed()));
        QVERIFY(about->width() >= about->fontMetrics().horizontalAdvance(texts.title) + 120);
        bool drawsIcon = false;
        for (QLabel* label : about->findChildren<QLabel*>())
            drawsIcon = drawsIcon || !label->pixmap().isNull();
        QVERIFY(drawsIcon);
        saveGrab(about, u"about-"_s + toRaw(L10n::current()));
        about->close();
    }

    void licensesOpenWithTheFirstEntry()
    {
        LicensesWindow* licenses = showLicensesWindow();
        (void)QTest::qWaitForWindowExposed(licenses, waitMs);
        QCOMPARE(licenses->windowTitle(), LicenseLabels::current().windowTitle);
        const QList<LicenseEntry> entries = LicenseEntry::all();
        QCOMPARE(licenses->entryList()->count(), entries.size());
        QCOMPARE(licenses->entryList()->selectedItems().first()->data(Qt::UserRole).toString(), entries.first().id);
        QCOMPARE(licenses->entryTitle()->text(), entries.first().title);
        QCOMPARE(licenses->licenseText()->toPlainText(), entries.first().text());
        saveGrab(licenses, u"licenses-"_s + toRaw(L10n::current()));

        QListWidget* list = licenses->entryList();
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(3)).center());
        QCOMPARE(licenses->entryTitle()->text(), entries[3].title);
        QCOMPARE(licenses->licenseText()->toPlainText(), entries[3].text());
        // Opening again raises the same window.
        QCOMPARE(showLicensesWindow(), licenses);
        licenses->close();
    }
};

QTEST_MAIN(SettingsWindowTests)
#include "SettingsWindowTests.moc"
