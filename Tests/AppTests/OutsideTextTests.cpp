// Text the application did not write (names from servers and the disk, a bookmark's notes, what
// an AI tool asked for) in the real views offscreen: every tooltip shows it character for
// character, however much it looks like markup, and every view shows a name in the order it is
// written, however it tries to turn itself round.

#include <QtTest>

#include <QAbstractItemView>
#include <QAbstractProxyModel>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QTextDocument>
#include <QTextLayout>

#include <functional>
#include <mutex>

#include "Bookmarks/BookmarkEditorModel.hpp"
#include "Bookmarks/BookmarkViews.hpp"
#include "Database.hpp"
#include "FTP/CurlErrors.hpp"
#include "Keychain.hpp"
#include "LocalFileSystem.hpp"
#include "Panes/ConflictRowModel.hpp"
#include "Panes/ConflictSheet.hpp"
#include "Panes/FilePane.hpp"
#include "Panes/ZipListingSheet.hpp"
#include "Parts/AlertDialog.hpp"
#include "Parts/ElidedLabel.hpp"
#include "Queue/LogModel.hpp"
#include "SFTP/SFTPClient.hpp"
#include "Session/ConflictPrompt.hpp"
#include "Session/FileOperations.hpp"
#include "Settings/McpSettingsModel.hpp"
#include "Settings/McpSettingsPage.hpp"
#include "State/EditWriteBack.hpp"
#include "Support/LanguageScope.hpp"
#include "Support/SessionTestSupport.hpp"
#include "Support/WindowTestCase.hpp"
#include "Support/WindowTestSupport.hpp"
#include "Sync/SearchController.hpp"
#include "Sync/SearchHitModel.hpp"
#include "Sync/SearchSheet.hpp"
#include "Sync/SyncPreviewModel.hpp"
#include "Sync/SyncSheet.hpp"
#include "Sync/SyncSheetController.hpp"
#include "Window/MainWindow.hpp"

using namespace pemo;
using namespace pemo::testing;
using namespace Qt::Literals::StringLiterals;

class OutsideTextTests;
// Builds a view showing the outside text; the returned widget holds every part of it.
using OutsideTextView = std::function<QWidget*(OutsideTextTests*, const QString&)>;
Q_DECLARE_METATYPE(OutsideTextView)

namespace {

constexpr int waitMs = 30000;

// What a tooltip shows of its text: Qt takes text that might be rich text as markup.
QString shownAsToolTip(const QString& text)
{
    if (!Qt::mightBeRichText(text))
        return text;
    QTextDocument document;
    document.setHtml(text);
    return document.toPlainText();
}

// The tooltips of the widget, its children and the items of their views.
QStringList toolTipsUnder(QWidget* root)
{
    QStringList tips;
    QList<QWidget*> widgets = root->findChildren<QWidget*>();
    widgets.prepend(root);
    for (QWidget* widget : widgets) {
        if (!widget->toolTip().isEmpty())
            tips << widget->toolTip();
        auto* view = qobject_cast<QAbstractItemView*>(widget);
        if (!view || !view->model())
            continue;
        const QAbstractItemModel* model = view->model();
        for (int row = 0; row < model->rowCount(); ++row)
            for (int column = 0; column < model->columnCount(); ++column)
                if (const QString tip = model->index(row, column).data(Qt::ToolTipRole).toString(); !tip.isEmpty())
                    tips << tip;
    }
    return tips;
}

// Every text a view shows of the outside text without a tooltip: labels, items, descriptions.
QString textsUnder(QWidget* root)
{
    QStringList texts;
    for (QWidget* widget : root->findChildren<QWidget*>()) {
        texts << widget->accessibleDescription();
        if (auto* elided = qobject_cast<ElidedLabel*>(widget))
            texts << elided->fullText();
        else if (auto* label = qobject_cast<QLabel*>(widget))
            texts << label->text();
        if (auto* view = qobject_cast<QAbstractItemView*>(widget); view && view->model())
            for (int row = 0; row < view->model()->rowCount(); ++row)
                texts << view->model()->index(row, 0).data().toString();
    }
    return texts.join(u'\n');
}

// The roles of its own whose texts a model's view draws or reads out, besides the standard ones;
// the others (a row's path as its identity) are never shown.
QList<int> drawnRolesOf(const QAbstractItemModel* model)
{
    while (const auto* proxy = qobject_cast<const QAbstractProxyModel*>(model))
        model = proxy->sourceModel();
    if (qobject_cast<const SyncPreviewModel*>(model))
        return {SyncPreviewModel::DetailRole, SyncPreviewModel::OperationTitleRole};
    if (qobject_cast<const SearchHitModel*>(model))
        return {SearchHitModel::FolderRole, SearchHitModel::SizeRole};
    if (qobject_cast<const ConflictRowModel*>(model))
        return {ConflictRowModel::SourceLineRole, ConflictRowModel::TargetLineRole, ConflictRowModel::ChoiceTitleRole,
                ConflictRowModel::PickerNameRole};
    if (qobject_cast<const LogModel*>(model))
        return {LogModel::TimeRole};
    return {};
}

// Every text a view shows or reads out that holds `part`: labels, and each text its views'
// items carry (shown, read out, drawn in a second line).
QStringList textsHolding(QWidget* root, const QString& part)
{
    QStringList texts;
    QList<QWidget*> widgets = root->findChildren<QWidget*>();
    widgets.prepend(root);
    for (QWidget* widget : widgets) {
        texts << widget->windowTitle() << widget->accessibleName() << widget->accessibleDescription();
        if (auto* elided = qobject_cast<ElidedLabel*>(widget))
            texts << elided->fullText();
        else if (auto* label = qobject_cast<QLabel*>(widget))
            texts << label->text();
        else if (auto* field = qobject_cast<QLineEdit*>(widget))
            texts << field->text();
        auto* view = qobject_cast<QAbstractItemView*>(widget);
        if (!view || !view->model())
            continue;
        const QAbstractItemModel* model = view->model();
        const QList<int> roles = QList<int>{Qt::DisplayRole, Qt::ToolTipRole, Qt::AccessibleTextRole,
                                            Qt::AccessibleDescriptionRole}
                                 + drawnRolesOf(model);
        for (int row = 0; row < model->rowCount(); ++row)
            for (int column = 0; column < model->columnCount(); ++column)
                for (const int role : roles)
                    if (const QVariant value = model->index(row, column).data(role); value.typeId() == QMetaType::QString)
                        texts << value.toString();
    }
    texts.removeIf([&](const QString& text) { return !text.contains(part); });
    return texts;
}

// What the FTP layer makes of a server's reply, quoting the name, to an operation on path.
PemoError ftpReplyQuoting(const QString& name, const QString& path)
{
    CurlResult reply;
    reply.status = 8;
    reply.error = u"curl: (8) 451 "_s + name + u": transfer aborted"_s;
    try {
        checkCurlResult(reply, u"web"_s, path);
    } catch (const PemoError& error) {
        return error;
    }
    qFatal("the reply was taken for a success");
}

// What the SFTP layer makes of a server's failure reply, quoting the name, to a request on path.
PemoError sftpReplyQuoting(const QString& name, const QString& path)
{
    constexpr quint32 failure = 4;
    return *statusError(failure, u"cannot read "_s + name, path);
}

// The keyring: in memory until told to refuse every write with the message it answers with.
class RefusingKeyring final : public SecretStore {
public:
    std::optional<QString> secret(const QString& account) override { return stored.secret(account); }
    void setSecret(const std::optional<QString>& secret, const QString& account) override
    {
        if (const std::optional<QString> message = refusal())
            throw KeychainError(2, *message);
        stored.setSecret(secret, account);
    }
    void refuseWith(const QString& message)
    {
        const std::lock_guard lock(mutex);
        m_refusal = message;
    }

private:
    std::optional<QString> refusal()
    {
        const std::lock_guard lock(mutex);
        return m_refusal;
    }

    InMemorySecretStore stored;
    std::mutex mutex;
    std::optional<QString> m_refusal;
};

// Whether the text, laid out on one line from left to right, reads in the order it is written:
// each character at or to the right of the one before.
bool readsInWrittenOrder(const QString& text)
{
    QTextLayout layout(text, QApplication::font());
    QTextOption option;
    option.setTextDirection(Qt::LeftToRight);
    layout.setTextOption(option);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    line.setLineWidth(1e6);
    layout.endLayout();
    qreal previous = line.cursorToX(0);
    for (int position = 1; position <= text.size(); ++position) {
        const qreal x = line.cursorToX(position);
        if (x < previous)
            return false;
        previous = x;
    }
    return true;
}

} // namespace

class OutsideTextTests : public testing::WindowTestCase {
    Q_OBJECT

    const LanguageScope english{u"en-US"_s};
    std::unique_ptr<QWidget> shown;
    std::shared_ptr<SessionServer> server; // of connectedWindow()
    std::shared_ptr<RefusingKeyring> keyring;

    QString site() const { return fixture->home() + u"/site"_s; }

    // The main window connected to a server over a local folder holding `name`.
    MainWindow* connectedWindow(const QString& name, const QString& notes = QString())
    {
        server = fixture->opener->add(u"web"_s, u"/var/www"_s);
        writeFile(site() + u'/' + name, "x");
        Bookmark web = bookmarkOf(ProtocolKind::sftp, AuthMethod::privateKey, u"deploy"_s);
        web.name = u"web"_s;
        web.notes = notes;
        web.localStartPath = site();
        testing::run(app->save(web, std::nullopt));
        auto window = std::make_unique<MainWindow>(app, AppWindows{});
        window->setAttribute(Qt::WA_DeleteOnClose, false);
        window->show();
        if (!QTest::qWaitForWindowExposed(window.get(), waitMs))
            qFatal("the window was not shown");
        window->session().connect(web);
        MainWindow* opened = window.get();
        shown = std::move(window);
        return opened;
    }

    QWidget* sidebarWith(const QString& notes)
    {
        return connectedWindow(u"index.html"_s, notes);
    }

    QWidget* syncPreviewWith(const QString& name)
    {
        MainWindow* window = connectedWindow(name);
        if (!QTest::qWaitFor([&] { return window->session().status() == SessionModel::Status::connected(); }, waitMs))
            return nullptr;
        window->session().setShowSync(true);
        SyncSheet* sheet = nullptr;
        if (!QTest::qWaitFor([&] { return (sheet = window->syncSheet()) && sheet->isVisible(); }, waitMs))
            return nullptr;
        if (!QTest::qWaitFor(
                [&] {
                    return window->session().pane(PaneSide::local).path() == site()
                           && !window->session().pane(PaneSide::remote).loading();
                },
                waitMs))
            return nullptr;
        QTest::mouseClick(sheet->compareButton(), Qt::LeftButton);
        if (!QTest::qWaitFor([&] { return sheet->controller().actions() && !sheet->controller().busy(); }, waitMs))
            return nullptr;
        return sheet;
    }

    QWidget* aiPageWith(const McpLogEntry& entry, const std::optional<McpGrant>& grant = std::nullopt)
    {
        app->db()->appendMcpLog(entry);
        if (grant)
            app->db()->save(*grant);
        auto page = std::make_unique<McpSettingsPage>(app);
        page->resize(700, 600);
        page->show();
        QWidget* opened = page.get();
        shown = std::move(page);
        return opened;
    }

    QWidget* aiLogWith(const QString& detail)
    {
        return aiPageWith(McpLogEntry{std::nullopt, QDateTime::currentDateTimeUtc(), u"read_file"_s, u"web"_s, detail,
                                      false, u"outside the shared folder"_s});
    }

    QWidget* sharedFolderWith(const QString& name)
    {
        Bookmark web = bookmarkOf(ProtocolKind::sftp, AuthMethod::privateKey, u"deploy"_s);
        web.name = u"web"_s;
        testing::run(app->save(web, std::nullopt));
        const McpGrant grant{web.id, McpAccess::read, {}, {u"/srv/"_s + name}, false};
        app->db()->setMcpEnabled(true);
        return aiPageWith(McpLogEntry{std::nullopt, QDateTime::currentDateTimeUtc(), u"list"_s, u"web"_s, u"/"_s, true, {}},
                          grant);
    }

    MainWindow* connectedOver(const QString& name)
    {
        MainWindow* window = connectedWindow(name);
        if (!QTest::qWaitFor(
                [&] {
                    return window->session().status() == SessionModel::Status::connected()
                           && window->session().pane(PaneSide::local).path() == site()
                           && !window->session().pane(PaneSide::remote).loading();
                },
                waitMs))
            return nullptr;
        return window;
    }

    QWidget* fileTableWith(const QString& name)
    {
        return connectedOver(name);
    }

    // The upload of the file, done: its queue row and its line in the log.
    QWidget* uploadedWith(const QString& name)
    {
        MainWindow* window = connectedOver(name);
        if (!window)
            return nullptr;
        window->session().upload({site() + u'/' + name});
        if (!QTest::qWaitFor([&] {
                return !app->transfers().isEmpty() && app->transfers().at(0).record.state == TransferState::completed;
            }, waitMs))
            return nullptr;
        return window;
    }

    QWidget* searchWith(const QString& name)
    {
        MainWindow* window = connectedOver(name);
        if (!window)
            return nullptr;
        window->session().setActiveSide(PaneSide::local);
        window->session().setShowSearch(true);
        SearchSheet* sheet = nullptr;
        if (!QTest::qWaitFor([&] { return (sheet = window->searchSheet()) && sheet->isVisible(); }, waitMs))
            return nullptr;
        QTest::keyClicks(sheet->patternField(), u"invoice*"_s);
        QTest::keyClick(sheet->patternField(), Qt::Key_Return);
        if (!QTest::qWaitFor([&] { return !sheet->controller().isSearching() && !sheet->controller().results().isEmpty(); },
                             waitMs))
            return nullptr;
        return sheet;
    }

    QWidget* existingFileSheetWith(const QString& name)
    {
        const QDateTime date = QDateTime::currentDateTimeUtc();
        const TransferRecord record{QUuid::createUuid(), QUuid::createUuid(), TransferDirection::upload,
                                    site() + u'/' + name, u"/var/www/"_s + name, 10, 0, TransferState::pending,
                                    TransferPriority::normal, std::nullopt, date, std::nullopt, std::nullopt,
                                    std::nullopt};
        const QList<TransferConflict> conflicts{TransferConflict{record, 2048, date, 1024, date}};
        auto window = std::make_unique<QMainWindow>();
        window->resize(900, 700);
        window->show();
        auto* sheet = new ConflictSheet(std::make_shared<ConflictPrompt>(conflicts, TransferDirection::upload, 1),
                                        window.get());
        sheet->open();
        shown = std::move(window);
        return sheet;
    }

    // Both panes in a folder of that name, their path fields showing it.
    QWidget* pathFieldsWith(const QString& name)
    {
        MainWindow* window = connectedOver(u"index.html"_s);
        if (!window)
            return nullptr;
        const QString local = site() + u'/' + name;
        const QString remote = u"/var/www/"_s + name;
        QDir().mkpath(local);
        window->session().fs()->createDirectory(remote, {});
        window->session().navigate(PaneSide::local, local);
        window->session().navigate(PaneSide::remote, remote);
        if (!QTest::qWaitFor(
                [&] {
                    return window->localPane()->header()->pathField()->text().contains(u"invoice"_s)
                           && window->remotePane()->header()->pathField()->text().contains(u"invoice"_s);
                },
                waitMs))
            return nullptr;
        return window;
    }

    QWidget* alertOver(const AlertSpec& spec)
    {
        auto window = std::make_unique<QMainWindow>();
        window->resize(900, 700);
        window->show();
        auto* alert = new AlertDialog(spec, window.get());
        alert->open();
        shown = std::move(window);
        return alert;
    }

    QWidget* deleteQuestionWith(const QString& name)
    {
        writeFile(site() + u'/' + name, "x");
        return alertOver(FileOperations::deleteQuestion({LocalFileSystem::item(site() + u'/' + name)}));
    }

    // The window's alert for a server folder that is not there.
    QWidget* errorAlertWith(const QString& name)
    {
        MainWindow* window = connectedOver(u"index.html"_s);
        if (!window)
            return nullptr;
        window->session().navigate(PaneSide::remote, u"/var/www/"_s + name);
        AlertDialog* alert = nullptr;
        if (!QTest::qWaitFor([&] { return (alert = window->findChild<AlertDialog*>()) && alert->isVisible(); }, waitMs))
            return nullptr;
        return alert;
    }

    // The window once it shows the alert of a failed action, which its log also holds.
    static QWidget* alertShownIn(MainWindow* window)
    {
        if (!window)
            return nullptr;
        const auto alertShown = [&] {
            const auto* alert = window->findChild<AlertDialog*>();
            return alert && alert->isVisible();
        };
        if (!QTest::qWaitFor(alertShown, waitMs))
            return nullptr;
        return window;
    }

    // A server file whose download the server refuses with the error.
    FileItem refusedFile(MainWindow* window, const QString& path, const PemoError& refusal)
    {
        server->files->addFile(path, "x", QDateTime::currentDateTimeUtc());
        server->files->setFailure(refusal);
        server->files->setFailAfterBytes(0);
        return window->session().fs()->stat(path, {});
    }

    // The preview of a server file, refused with an FTP reply that quotes its name.
    QWidget* refusedPreviewWith(const QString& name)
    {
        MainWindow* window = connectedOver(u"index.html"_s);
        if (!window)
            return nullptr;
        const QString path = u"/var/www/"_s + name;
        window->session().preview(refusedFile(window, path, ftpReplyQuoting(name, path)), PaneSide::remote);
        return alertShownIn(window);
    }

    // The download of a server file, refused with an SFTP reply that quotes its name: its queue
    // row and its line in the log.
    QWidget* refusedDownloadWith(const QString& name)
    {
        MainWindow* window = connectedOver(u"index.html"_s);
        if (!window)
            return nullptr;
        const QString path = u"/var/www/"_s + name;
        window->session().download({refusedFile(window, path, sftpReplyQuoting(name, path))});
        if (!QTest::qWaitFor(
                [&] {
                    return !app->transfers().isEmpty() && app->transfers().at(0).record.state == TransferState::failed;
                },
                waitMs))
            return nullptr;
        return window;
    }

    // The download of a server folder onto a local file of its name: the local disk's error.
    QWidget* folderOntoFileWith(const QString& name)
    {
        MainWindow* window = connectedOver(name);
        if (!window)
            return nullptr;
        const QString folder = u"/var/www/"_s + name;
        server->files->addFile(folder + u"/index.html"_s, "x", QDateTime::currentDateTimeUtc());
        window->session().download({window->session().fs()->stat(folder, {})});
        return alertShownIn(window);
    }

    // The alert of a log export into a folder that is not there.
    QWidget* failedExportWith(const QString& name)
    {
        fixture->prompts->savePath = site() + u'/' + name + u"/protokoll.txt"_s;
        testing::run(app->exportLog());
        if (fixture->prompts->asked.empty())
            return nullptr;
        return alertOver(fixture->prompts->asked.back());
    }

    RemoteEdit editOf(const QString& name) const
    {
        return RemoteEdit{fixture->home() + u"/.cache/ftp-pemo/edit/ID/"_s + name,
                          u"/var/www/"_s + name,
                          QUuid::createUuid(),
                          QDateTime::currentDateTimeUtc(),
                          std::nullopt,
                          false};
    }

    // The question before an edited file goes back to a server that could not say whether it
    // changed there.
    QWidget* unverifiedEditWith(const QString& name)
    {
        const RemoteEdit edit = editOf(name);
        return alertOver(EditWriteBack::overwriteQuestion(
            edit, RemoteEditGuard::Verdict::unverifiable(userMessage(sftpReplyQuoting(name, edit.remotePath)))));
    }

    // The question before an edited file goes back over a copy changed on the server.
    QWidget* changedEditWith(const QString& name)
    {
        return alertOver(
            EditWriteBack::overwriteQuestion(editOf(name), RemoteEditGuard::Verdict::changed({2, std::nullopt})));
    }

    // The server pane of a window whose connection the server refused, quoting the name.
    QWidget* refusedConnectionWith(const QString& name)
    {
        fixture->opener->refuse(u"web"_s, sftpReplyQuoting(name, u"/var/www/"_s + name));
        MainWindow* window = connectedWindow(u"index.html"_s);
        if (!QTest::qWaitFor([&] { return window->session().status().kind == SessionModel::Status::Kind::failed; },
                             waitMs))
            return nullptr;
        return window->remotePane();
    }

    // The sync sheet over folders of that name, once a comparison over a new connection found
    // the server refusing it, quoting the name.
    QWidget* refusedComparisonWith(const QString& name)
    {
        auto* sheet = static_cast<SyncSheet*>(syncFoldersWith(name));
        if (!sheet)
            return nullptr;
        SyncSheetController& controller = sheet->controller();
        if (!QTest::qWaitFor([&] { return !controller.busy(); }, waitMs))
            return nullptr;
        auto* window = static_cast<MainWindow*>(shown.get());
        fixture->opener->refuse(u"web"_s, sftpReplyQuoting(name, u"/var/www/"_s + name));
        app->disconnect(window->session().bookmark()->id);
        QTest::mouseClick(sheet->compareButton(), Qt::LeftButton);
        if (!QTest::qWaitFor([&] { return !controller.busy() && controller.error(); }, waitMs))
            return nullptr;
        return sheet;
    }

    // The bookmark editor once the keyring refused its password, quoting the name.
    QWidget* refusedPasswordWith(const QString& name)
    {
        keyring->refuseWith(u"Cannot create an item in the locked collection “"_s + name + u"”"_s);
        Bookmark web = bookmarkOf(ProtocolKind::sftp, AuthMethod::password, u"deploy"_s);
        web.name = u"web"_s;
        auto dialog = std::make_unique<BookmarkEditorDialog>(app, web);
        dialog->open();
        if (!QTest::qWaitForWindowExposed(dialog.get(), waitMs))
            return nullptr;
        QWidget* opened = dialog.get();
        shown = std::move(dialog);
        for (QLineEdit* field : opened->findChildren<QLineEdit*>())
            if (field->echoMode() == QLineEdit::Password)
                QTest::keyClicks(field, u"hunter2"_s);
        const QString save = BookmarkEditorLabels::current().save;
        for (QPushButton* button : opened->findChildren<QPushButton*>())
            if (button->text() == save)
                QTest::mouseClick(button, Qt::LeftButton);
        return opened;
    }

    // The AI-access page once a folder chosen to share was a file of that name.
    QWidget* refusedSharedFolderWith(const QString& name)
    {
        QWidget* page = sharedFolderWith(u"public"_s);
        writeFile(site() + u'/' + name, "x");
        fixture->prompts->folders.push_back(site() + u'/' + name);
        const QString add = McpSettingsLabels::current().addFolder;
        QPushButton* adding = nullptr;
        const auto found = [&] {
            for (QPushButton* button : page->findChildren<QPushButton*>())
                if (button->text() == add && button->isEnabled())
                    adding = button;
            return adding != nullptr;
        };
        if (!QTest::qWaitFor(found, waitMs))
            return nullptr;
        adding->click();
        return page;
    }

    QWidget* zipListingWith(const QString& name)
    {
        MainWindow* window = connectedOver(u"index.html"_s);
        if (!window)
            return nullptr;
        window->session().setZipListing(
            SessionModel::ZipListing{QUuid::createUuid(), name, u"Archive:  x.zip\n        6  index.html\n"_s});
        ZipListingSheet* sheet = nullptr;
        if (!QTest::qWaitFor([&] { return (sheet = window->findChild<ZipListingSheet*>()) && sheet->isVisible(); }, waitMs))
            return nullptr;
        return sheet;
    }

    // The sync sheet over a local and a server folder of that name.
    QWidget* syncFoldersWith(const QString& name)
    {
        MainWindow* window = connectedOver(u"index.html"_s);
        if (!window)
            return nullptr;
        const QString local = site() + u'/' + name;
        QDir().mkpath(local);
        window->session().fs()->createDirectory(u"/var/www/"_s + name, {});
        window->session().navigate(PaneSide::local, local);
        window->session().navigate(PaneSide::remote, u"/var/www/"_s + name);
        if (!QTest::qWaitFor(
                [&] {
                    return window->session().pane(PaneSide::local).path() == local
                           && window->session().pane(PaneSide::remote).path() == u"/var/www/"_s + name;
                },
                waitMs))
            return nullptr;
        window->session().setShowSync(true);
        SyncSheet* sheet = nullptr;
        if (!QTest::qWaitFor([&] { return (sheet = window->syncSheet()) && sheet->isVisible(); }, waitMs))
            return nullptr;
        return sheet;
    }

    // The search sheet's "from <folder>".
    QWidget* searchFolderWith(const QString& name)
    {
        MainWindow* window = connectedOver(u"index.html"_s);
        if (!window)
            return nullptr;
        const QString local = site() + u'/' + name;
        QDir().mkpath(local);
        window->session().navigate(PaneSide::local, local);
        if (!QTest::qWaitFor([&] { return window->session().pane(PaneSide::local).path() == local; }, waitMs))
            return nullptr;
        window->session().setActiveSide(PaneSide::local);
        window->session().setShowSearch(true);
        SearchSheet* sheet = nullptr;
        if (!QTest::qWaitFor([&] { return (sheet = window->searchSheet()) && sheet->isVisible(); }, waitMs))
            return nullptr;
        return sheet;
    }

    // A bookmark of that name: the window's title and its row in the sidebar.
    QWidget* bookmarkNamed(const QString& name)
    {
        fixture->opener->add(name, u"/var/www"_s);
        Bookmark web = bookmarkOf(ProtocolKind::sftp, AuthMethod::privateKey, u"deploy"_s);
        web.name = name;
        web.localStartPath = site();
        QDir().mkpath(site());
        testing::run(app->save(web, std::nullopt));
        auto window = std::make_unique<MainWindow>(app, AppWindows{});
        window->setAttribute(Qt::WA_DeleteOnClose, false);
        window->show();
        if (!QTest::qWaitForWindowExposed(window.get(), waitMs))
            return nullptr;
        window->session().connect(web);
        MainWindow* opened = window.get();
        shown = std::move(window);
        if (!QTest::qWaitFor([&] { return opened->windowTitle().contains(u"invoice"_s); }, waitMs))
            return nullptr;
        return opened;
    }

private Q_SLOTS:
    void init()
    {
        keyring = std::make_shared<RefusingKeyring>();
        start(keyring);
        qputenv("XDG_DATA_HOME", QFile::encodeName(fixture->folder.filePath(u"data"_s)));
    }

    void cleanup()
    {
        if (QWidget* modal = QApplication::activeModalWidget())
            modal->close();
        shown.reset();
        server.reset();
        keyring.reset();
        WindowTestCase::cleanup();
    }

    void everyToolTipShowsOutsideTextAsWritten_data()
    {
        using View = OutsideTextView;
        QTest::addColumn<View>("view");
        QTest::addColumn<QString>("text");
        QTest::newRow("sidebar row notes") << View(&OutsideTextTests::sidebarWith)
                                           << u"<b>x</b> and <img src=\"/usr/share/icons/hicolor/16x16/apps/x.png\">"_s;
        QTest::newRow("AI-access log detail") << View(&OutsideTextTests::aiLogWith)
                                              << u"/srv/<img src=x.png>/<b>x</b>"_s;
        QTest::newRow("shared folder") << View(&OutsideTextTests::sharedFolderWith) << u"<b>shared"_s;
        QTest::newRow("sync preview path") << View(&OutsideTextTests::syncPreviewWith) << u"<img src=x.png>.html"_s;
        QTest::newRow("existing-file sheet path") << View(&OutsideTextTests::existingFileSheetWith)
                                                  << u"<b>x.html"_s;
    }

    void everyToolTipShowsOutsideTextAsWritten()
    {
        QFETCH(OutsideTextView, view);
        QFETCH(QString, text);
        QWidget* root = view(this, text);
        QVERIFY(root);
        QTRY_VERIFY_WITH_TIMEOUT(textsUnder(root).contains(text), waitMs);
        const QStringList tips = toolTipsUnder(root);
        QStringList shownTips;
        for (const QString& tip : tips)
            shownTips << shownAsToolTip(tip);
        QVERIFY2(shownTips.join(u'\n').contains(text), qPrintable(tips.join(u'\n')));
        // Nothing drawn from a name: no image, no lost characters.
        QVERIFY2(!shownTips.join(u'\n').contains(QChar::ObjectReplacementCharacter), qPrintable(tips.join(u'\n')));
    }

    // A name with a direction control ("invoice" U+202E "txt.exe" reads "invoiceexe.txt" when the
    // override acts) or a line feed in every view, window and question that shows names, and in
    // the texts around it, where the control would also turn round the words after it. Each
    // shows the control visibly: no text holds it raw, and each reads in the order written.
    void everyViewShowsANameInTheOrderItIsWritten_data()
    {
        using View = OutsideTextView;
        QTest::addColumn<View>("view");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("shownAlso"); // a text of the view that holds the name
        const struct {
            const char* name;
            View view;
            QString shownAlso;
        } views[] = {
            {"file table", View(&OutsideTextTests::fileTableWith), QString()},
            {"queue and log", View(&OutsideTextTests::uploadedWith), u"Uploaded: "_s},
            {"search", View(&OutsideTextTests::searchWith), QString()},
            {"sync preview", View(&OutsideTextTests::syncPreviewWith), u"Include "_s},
            {"existing-file sheet", View(&OutsideTextTests::existingFileSheetWith), u"/var/www/"_s},
            {"path fields", View(&OutsideTextTests::pathFieldsWith), u"/var/www/"_s},
            {"delete question", View(&OutsideTextTests::deleteQuestionWith), u"Delete "_s},
            {"error alert", View(&OutsideTextTests::errorAlertWith), u" was not found."_s},
            {"ZIP listing", View(&OutsideTextTests::zipListingWith), u"Contents of "_s},
            {"sync folders", View(&OutsideTextTests::syncFoldersWith), u"/var/www/"_s},
            {"search folder", View(&OutsideTextTests::searchFolderWith), u"from "_s},
            {"bookmark", View(&OutsideTextTests::bookmarkNamed), QString()},
            {"refused preview", View(&OutsideTextTests::refusedPreviewWith), u"The server refused the action for "_s},
            {"refused download", View(&OutsideTextTests::refusedDownloadWith), u"Transfer failed: "_s},
            {"local folder error", View(&OutsideTextTests::folderOntoFileWith), u"Local file error: "_s},
            {"failed log export", View(&OutsideTextTests::failedExportWith), u"Local file error: "_s},
            {"unverified edit", View(&OutsideTextTests::unverifiedEditWith), u"could not be checked"_s},
            {"changed edit", View(&OutsideTextTests::changedEditWith), u"/.cache/ftp-pemo/edit/ID/"_s},
            {"refused connection", View(&OutsideTextTests::refusedConnectionWith),
             u"The server refused the action for "_s},
            {"refused comparison", View(&OutsideTextTests::refusedComparisonWith),
             u"The server refused the action for "_s},
            {"refused password", View(&OutsideTextTests::refusedPasswordWith), u"Keyring error: "_s},
            {"refused shared folder", View(&OutsideTextTests::refusedSharedFolderWith), u" is not a folder."_s},
        };
        const struct {
            const char* name;
            QString text;
        } controls[] = {
            {"U+202E", u"\u202E"_s}, {"U+200E", u"\u200E"_s}, {"U+200F", u"\u200F"_s}, {"U+061C", u"\u061C"_s},
            {"U+2066", u"\u2066"_s}, {"U+2067", u"\u2067"_s}, {"U+2068", u"\u2068"_s}, {"U+2069", u"\u2069"_s},
            {"line feed", u"\n"_s},
        };
        for (const auto& view : views)
            for (const auto& control : controls)
                QTest::addRow("%s, %s", view.name, control.name)
                    << view.view << u"invoice"_s + control.text + u"txt.exe"_s << view.shownAlso;
    }

    void everyViewShowsANameInTheOrderItIsWritten()
    {
        QFETCH(OutsideTextView, view);
        QFETCH(QString, name);
        QFETCH(QString, shownAlso);
        QWidget* root = view(this, name);
        QVERIFY(root);
        const QString start = u"invoice"_s;
        QTRY_VERIFY_WITH_TIMEOUT(!textsHolding(root, start).isEmpty(), waitMs);
        if (!shownAlso.isEmpty())
            QTRY_VERIFY_WITH_TIMEOUT(textsHolding(root, start).join(u'\n').contains(shownAlso), waitMs);
        const QChar control = name.at(start.size());
        const QStringList texts = textsHolding(root, start);
        for (const QString& text : texts) {
            QVERIFY2(!text.contains(name) && !text.contains(start + control), qPrintable(text));
            QVERIFY2(readsInWrittenOrder(text), qPrintable(text));
        }
    }

    // The path field shows a folder's controls visibly; Return on it as shown leads to that
    // folder, and a path typed in its place goes as typed.
    void aPathShownVisiblyLeadsToItsFolder()
    {
        const QString name = u"invoice\u202Etxt.exe"_s;
        QWidget* root = pathFieldsWith(name);
        QVERIFY(root);
        auto* window = static_cast<MainWindow*>(root);
        PaneHeader* header = window->remotePane()->header();
        QLineEdit* field = header->pathField();
        QSignalSpy submitted(header, &PaneHeader::pathSubmitted);
        field->setFocus();
        QTest::keyClick(field, Qt::Key_Return);
        QCOMPARE(submitted.size(), 1);
        QCOMPARE(submitted.at(0).at(0).toString(), u"/var/www/"_s + name);

        field->setText(u"/var/www/<U+202E>"_s);
        QTest::keyClick(field, Qt::Key_Return);
        QCOMPARE(submitted.size(), 2);
        QCOMPARE(submitted.at(1).at(0).toString(), u"/var/www/<U+202E>"_s);
    }
};

QTEST_MAIN(OutsideTextTests)
#include "OutsideTextTests.moc"
