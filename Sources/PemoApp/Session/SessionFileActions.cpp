// The item actions and file operations of a window's session and the files it hands to other
// programs: the permission bits of a server item, local files copied in by a drop, the
// questions, the operations of FileOperations, RemoteOpening, ZipArchives and ServerHandOver,
// and the listing shown again afterwards.

#include <QUrl>

#include "Async/Background.hpp"
#include "L10n.hpp"
#include "PemoError.hpp"
#include "Session/FileOperations.hpp"
#include "Session/RemoteOpening.hpp"
#include "Session/ServerHandOver.hpp"
#include "Session/SessionModel.hpp"
#include "Session/ZipArchives.hpp"
#include "State/AppState.hpp"

using namespace Qt::Literals::StringLiterals;

namespace pemo {

using Backend = std::shared_ptr<RemoteFileSystem>;
namespace Operations = FileOperations;

namespace {

// Collects the bare names without their folders. A name that occurs twice is in the set once, and
// an empty list gives an empty set. runDuplicate passes the result on as the names the pane holds.
QSet<QString> namesOf(const QList<FileItem>& items)
{
    QSet<QString> names;
    for (const FileItem& item : items)
        names.insert(item.name);
    return names;
}

} // namespace

// Returns a platform that can be dereferenced without a further check, or throws. Where it is
// called in the capture list of a background lambda, it runs in the coroutine itself, so the
// exception ends the flow before any background work starts.
std::shared_ptr<Platform> SessionModel::desktop() const
{
    std::shared_ptr<Platform> platform = m_app->platform();
    if (!platform)
        throw PemoError::unsupported(L(u"Die Übergabe an andere Programme"_s, u"Handing files to other programs"_s));
    return platform;
}

// ---- Items --------------------------------------------------------------------------------

void SessionModel::setPermissions(const FileItem& item, quint16 mode)
{
    if (!m_bookmark)
        return;
    performFlow(&SessionModel::runSetPermissions, item, mode);
}

// The item is taken by value because the coroutine goes on after the call that started it has
// returned; a reference could dangle after the first co_await.
QCoro::Task<void> SessionModel::runSetPermissions(FileItem item, quint16 mode, std::stop_token stop)
{
    // Holds the session until the task ends. Without it the members used after a co_await could
    // belong to a session that is already destroyed.
    auto self = shared_from_this();
    auto connecting = remote();
    // remote() throws when no bookmark is open or the window has moved to another one, so the
    // change below cannot reach a different server than the one shown.
    std::shared_ptr<RemoteFileSystem> fs = co_await std::move(connecting);
    auto setting = FileOperations::setPermissions(fs, m_app->log(), item, mode, stop);
    co_await std::move(setting);
    // Reached only when the operation did not throw; a failure leaves the pane with the listing it
    // had.
    auto listing = loadRemote();
    co_await std::move(listing);
}

void SessionModel::copyLocal(const QStringList& paths, const QString& folder)
{
    if (paths.isEmpty())
        return;
    performFlow(&SessionModel::runCopyLocal, paths, folder);
}

QCoro::Task<void> SessionModel::runCopyLocal(QStringList paths, QString folder)
{
    auto self = shared_from_this();
    // What was copied before a failure stays, and the pane shows it.
    std::exception_ptr failure;
    try {
        auto copying = FileOperations::copyLocal(paths, folder);
        co_await std::move(copying);
    } catch (...) {
        // Kept until the pane has been told to list again, then rethrown at the end, so that the
        // failure still reaches whoever runs the flow.
        failure = std::current_exception();
    }
    // Only requests the listing and returns at once, so the rethrow below does not wait for it.
    loadLocal();
    if (failure)
        std::rethrow_exception(failure);
}

// ---- File operations ----------------------------------------------------------------------

void SessionModel::newFolder(PaneSide side)
{
    performFlow(&SessionModel::runNewFolder, side);
}

// The name is asked for before the connection is fetched, so a dismissed question costs no round
// to the server.
QCoro::Task<void> SessionModel::runNewFolder(PaneSide side, std::stop_token stop)
{
    auto self = shared_from_this();
    auto asking = m_app->prompts().ask(Operations::newFolderQuestion(), stop);
    // An empty optional ends the flow quietly: no error, no new listing.
    const std::optional<QString> name = Operations::newFolderName(co_await std::move(asking));
    if (!name)
        co_return;
    if (side == PaneSide::remote) {
        // Read before the connection is awaited. If the user navigates while it opens, the folder
        // is still created where the pane stood when the question was answered.
        const QString folder = m_remote.path();
        auto connecting = remote();
        Backend fs = co_await std::move(connecting);
        auto creating = Operations::createRemoteFolder(fs, m_app->log(), folder, *name, stop);
        co_await std::move(creating);
        // Lists the path the pane shows by now, which can differ from the folder used above.
        auto listing = loadRemote();
        co_await std::move(listing);
    } else {
        auto creating = Operations::createLocalFolder(m_local.path(), *name);
        co_await std::move(creating);
        loadLocal();
    }
}

void SessionModel::rename(const FileItem& item, PaneSide side)
{
    performFlow(&SessionModel::runRename, item, side);
}

QCoro::Task<void> SessionModel::runRename(FileItem item, PaneSide side, std::stop_token stop)
{
    auto self = shared_from_this();
    auto asking = m_app->prompts().ask(Operations::renameQuestion(item), stop);
    // newName sees the old item together with the answer. When it gives no name, the flow ends
    // before the disk or the server is touched.
    const std::optional<QString> name = Operations::newName(item, co_await std::move(asking));
    if (!name)
        co_return;
    if (side == PaneSide::remote) {
        auto connecting = remote();
        Backend fs = co_await std::move(connecting);
        auto renaming = Operations::renameRemote(fs, m_app->log(), item, *name, stop);
        co_await std::move(renaming);
        auto listing = loadRemote();
        co_await std::move(listing);
    } else {
        auto renaming = Operations::renameLocal(item, *name);
        co_await std::move(renaming);
        loadLocal();
    }
}

void SessionModel::remove(const QList<FileItem>& items, PaneSide side)
{
    if (items.isEmpty())
        return;
    performFlow(&SessionModel::runRemove, items, side);
}

// The sides differ in more than the operation. The local one trashes and asks only when
// confirmDeletes is set; the server one deletes and asks whatever that setting says.
QCoro::Task<void> SessionModel::runRemove(QList<FileItem> items, PaneSide side, std::stop_token stop)
{
    auto self = shared_from_this();
    if (side == PaneSide::local) {
        if (m_app->settings().confirmDeletes) {
            auto asking = m_app->prompts().ask(Operations::trashQuestion(items), stop);
            if (!Operations::deleteConfirmed(co_await std::move(asking)))
                co_return;
        }
        auto trashing = Operations::trashLocal(items);
        co_await std::move(trashing);
        loadLocal();
        co_return;
    }

    auto asking = m_app->prompts().ask(Operations::deleteQuestion(items), stop);
    if (!Operations::deleteConfirmed(co_await std::move(asking)))
        co_return;
    // Stands outside the try below: if no connection comes about, nothing was deleted, and the
    // exception leaves at once without a refresh.
    auto connecting = remote();
    Backend fs = co_await std::move(connecting);
    // Once the server was reached the pane is listed again, also after a failure: what was
    // deleted before it is gone.
    std::exception_ptr failure;
    try {
        auto deleting = Operations::deleteRemote(fs, m_app->log(), items, stop);
        co_await std::move(deleting);
    } catch (...) {
        failure = std::current_exception();
    }
    // refresh() detaches its listing and loadRemote reports its own errors, so a failed listing
    // cannot take the place of the stored deletion failure.
    refresh();
    if (failure)
        std::rethrow_exception(failure);
}

void SessionModel::duplicate(const QList<FileItem>& items, PaneSide side)
{
    if (items.isEmpty())
        return;
    performFlow(&SessionModel::runDuplicate, items, side);
}

QCoro::Task<void> SessionModel::runDuplicate(QList<FileItem> items, PaneSide side, std::stop_token stop)
{
    auto self = shared_from_this();
    if (side == PaneSide::local) {
        // The folder and the names are read together here, before the first suspension, so they
        // describe the same state of the pane.
        auto copying = Operations::duplicateLocal(items, m_local.path(), namesOf(m_local.items()));
        co_await std::move(copying);
        loadLocal();
        co_return;
    }
    auto connecting = remote();
    Backend fs = co_await std::move(connecting);
    // The names are read only once the connection is ready, so they are those the pane holds now,
    // not those from the moment the action was chosen.
    auto copying = Operations::duplicateRemote(fs, m_app->log(), items, namesOf(m_remote.items()), stop);
    co_await std::move(copying);
    auto listing = loadRemote();
    co_await std::move(listing);
}

void SessionModel::moveRemote(const QStringList& paths, const QString& folder)
{
    performFlow(&SessionModel::runMoveRemote, paths, folder);
}

QCoro::Task<void> SessionModel::runMoveRemote(QStringList paths, QString folder, std::stop_token stop)
{
    auto self = shared_from_this();
    auto connecting = remote();
    Backend fs = co_await std::move(connecting);
    auto moving = Operations::moveRemote(fs, m_app->log(), paths, folder, stop);
    co_await std::move(moving);
    // Lists the pane's own path again rather than the target folder, so entries that were moved
    // out of it disappear from view.
    auto listing = loadRemote();
    co_await std::move(listing);
}

void SessionModel::moveLocal(const QStringList& paths, const QString& folder)
{
    performFlow(&SessionModel::runMoveLocal, paths, folder);
}

QCoro::Task<void> SessionModel::runMoveLocal(QStringList paths, QString folder)
{
    auto self = shared_from_this();
    auto moving = Operations::moveLocal(paths, folder);
    co_await std::move(moving);
    loadLocal();
}

// ---- Files handed to other programs -------------------------------------------------------

void SessionModel::preview(const FileItem& item, PaneSide side)
{
    // Folders have no preview on either side.
    if (item.isDirectory)
        return;
    if (side == PaneSide::local) {
        // A local file is shown from where it lies; a server file first needs a local copy, which
        // runPreview fetches.
        setPreviewPath(item.path);
        return;
    }
    performFlow(&SessionModel::runPreview, item);
}

// The preview path is set only after the whole download has returned. A failed or cancelled
// download therefore leaves the preview as it was.
QCoro::Task<void> SessionModel::runPreview(FileItem item, std::stop_token stop)
{
    auto self = shared_from_this();
    auto connecting = remote();
    Backend fs = co_await std::move(connecting);
    // The lambda holds its own shared pointer to the backend, so the object outlives the work even
    // if a disconnect clears m_fs in the meantime. The item is copied for the same reason.
    auto downloading = background(stop, [fs, item](std::stop_token token) {
        return RemoteOpening::downloadForPreview(*fs, item, token);
    });
    const QString path = co_await std::move(downloading);
    setPreviewPath(path);
}

void SessionModel::editRemote(const FileItem& item)
{
    if (!m_bookmark || item.isDirectory)
        return;
    // Passes a copy of the bookmark, since m_bookmark can be replaced or reset while the download
    // runs and the watch needs the id of the server the file came from.
    performFlow(&SessionModel::runEditRemote, *m_bookmark, item);
}

QCoro::Task<void> SessionModel::runEditRemote(Bookmark bookmark, FileItem item, std::stop_token stop)
{
    auto self = shared_from_this();
    auto connecting = remote();
    Backend fs = co_await std::move(connecting);
    auto downloading = background(stop, [fs, item](std::stop_token token) {
        return RemoteOpening::downloadForEditing(*fs, item, token);
    });
    const RemoteOpening::EditCopy copy = co_await std::move(downloading);
    // Registered before the editor starts, so the watch exists by the time the copy can first be
    // saved. It ties the local path to the server path and the bookmark.
    m_app->watchEdit(copy.localPath, item.path, bookmark.id, copy.baseline, copy.localModified);
    logInfo(RemoteOpening::openedForEditingMessage(item.path));

    // Finding the editor on PATH and waiting for its launcher are work for the disk.
    auto opening = background(stop, [platform = desktop(), tools = m_app->tools(), editor = m_app->settings().editor,
                                     path = copy.localPath](std::stop_token token) {
        // If the setting yields no program, the copy goes to the platform's own way of opening a
        // file.
        if (const std::optional<QString> program = RemoteOpening::editorProgram(editor, *platform))
            RemoteOpening::openWithEditor(*tools, *program, path, token);
        else
            platform->open(QUrl::fromLocalFile(path));
    });
    co_await std::move(opening);
}

void SessionModel::openWithDesktop(const QUrl& url)
{
    performFlow(&SessionModel::runOpenWithDesktop, url);
}

QCoro::Task<void> SessionModel::runOpenWithDesktop(QUrl url, std::stop_token stop)
{
    auto self = shared_from_this();
    // Awaited although no result comes back, so that an exception from open() returns to the flow
    // and is not lost in the background.
    auto opening = background(stop, [platform = desktop(), url](std::stop_token) { platform->open(url); });
    co_await std::move(opening);
}

// Runs directly in the caller without a task, so exceptions from desktop() and reveal() have to be
// caught and reported here; otherwise they would pass into the code that called it.
void SessionModel::showInFileManager(const QList<FileItem>& items)
{
    QStringList paths;
    for (const FileItem& item : items)
        paths.append(item.path);
    try {
        desktop()->reveal(paths);
    } catch (...) {
        reportFailure(std::current_exception());
    }
}

void SessionModel::showZipContents(const FileItem& item, PaneSide side)
{
    performFlow(&SessionModel::runShowZipContents, item, side);
}

// Both sides end in the same listing step: a local archive is read from its own path, a server one
// from the downloaded copy whose path replaces it.
QCoro::Task<void> SessionModel::runShowZipContents(FileItem item, PaneSide side, std::stop_token stop)
{
    auto self = shared_from_this();
    QString archive = item.path;
    if (side == PaneSide::remote) {
        auto connecting = remote();
        Backend fs = co_await std::move(connecting);
        auto downloading = background(stop, [fs, item](std::stop_token token) {
            return RemoteOpening::downloadForPreview(*fs, item, token);
        });
        archive = co_await std::move(downloading);
    }
    auto listing = background(stop, [archive](std::stop_token token) { return ZipArchives::listing(archive, token); });
    const QString text = co_await std::move(listing);
    // The fresh id tells two listings of the same archive apart. The title is the item's name, not
    // that of the downloaded copy.
    setZipListing(ZipListing{QUuid::createUuid(), item.name, text});
}

void SessionModel::compress(const QList<FileItem>& items)
{
    if (items.isEmpty())
        return;
    performFlow(&SessionModel::runCompress, items);
}

QCoro::Task<void> SessionModel::runCompress(QList<FileItem> items, std::stop_token stop)
{
    auto self = shared_from_this();
    // The local folder is copied into the lambda at the start, so a navigation during the work
    // does not change where the archive goes. The loadLocal at the end lists whatever folder is
    // shown then.
    auto archiving = background(
        stop, [platform = desktop(), tools = m_app->tools(), items, folder = m_local.path()](std::stop_token token) {
            return ZipArchives::compress(*tools, *platform, items, folder, token);
        });
    const QString archive = co_await std::move(archiving);
    m_app->log()->log(ZipArchives::compressedMessage(archive), LogEntry::Level::success);
    loadLocal();
}

void SessionModel::extract(const FileItem& item)
{
    performFlow(&SessionModel::runExtract, item);
}

QCoro::Task<void> SessionModel::runExtract(FileItem item, std::stop_token stop)
{
    auto self = shared_from_this();
    auto extracting = background(stop, [item, folder = m_local.path()](std::stop_token token) {
        return ZipArchives::extract(item, folder, token);
    });
    // The destination is known only from the result of the extraction, which is why the log entry
    // waits for it.
    const QString destination = co_await std::move(extracting);
    m_app->log()->log(ZipArchives::extractedMessage(item.name, destination), LogEntry::Level::success);
    loadLocal();
}

void SessionModel::openTerminal()
{
    if (!m_bookmark)
        return;
    // A refusal is an expected answer, not an exception: its text goes straight to the window and
    // no task starts.
    if (const std::optional<QString> refusal = ServerHandOver::terminalRefusal(*m_bookmark)) {
        setErrorMessage(*refusal);
        return;
    }
    performFlow(&SessionModel::runOpenTerminal, *m_bookmark);
}

QCoro::Task<void> SessionModel::runOpenTerminal(Bookmark bookmark, std::stop_token stop)
{
    auto self = shared_from_this();
    // Fetched before the background work, so without a platform no script is written.
    const std::shared_ptr<Platform> platform = desktop();
    auto starting = background(stop, [bookmark, platform](std::stop_token) {
        platform->runInTerminal(ServerHandOver::writeTerminalScript(bookmark));
    });
    co_await std::move(starting);
}

void SessionModel::mount()
{
    if (!m_bookmark)
        return;
    // Bookmark and path are copied now; a later navigation does not change what is mounted.
    performFlow(&SessionModel::runMount, *m_bookmark, m_remote.path());
}

// Runs in stages that each can end it: the refusal check, the address check for everything but
// sftp, the mount itself, and last the opening of the mounted place. The platform is fetched once
// and shared by the background steps.
QCoro::Task<void> SessionModel::runMount(Bookmark bookmark, QString remotePath, std::stop_token stop)
{
    auto self = shared_from_this();
    const std::shared_ptr<Platform> platform = desktop();
    // Whether sshfs is installed is a look at the disk.
    auto checking = background(stop, [platform, bookmark](std::stop_token) {
        return ServerHandOver::mountRefusal(bookmark, *platform);
    });
    if (const std::optional<QString> refusal = co_await std::move(checking)) {
        setErrorMessage(*refusal);
        co_return;
    }

    const bool sftp = bookmark.kind == ProtocolKind::sftp;
    // For sftp the first operand is already false, so gioAddress is not called. For the other
    // kinds a missing address ends the flow here, before a secret is read or a tool runs.
    if (!sftp && !ServerHandOver::gioAddress(bookmark, remotePath)) {
        const QString refusal = ServerHandOver::invalidAddressMessage(bookmark);
        m_app->log()->log(refusal, LogEntry::Level::error);
        setErrorMessage(refusal);
        co_return;
    }
    if (!sftp)
        logInfo(ServerHandOver::mountingMessage(bookmark));

    // Only the stored secret: one typed for this session alone stays with the connection.
    auto mounting = background(stop, [platform, tools = m_app->tools(), keychain = m_app->keychain(), bookmark,
                                      remotePath, sftp](std::stop_token token) {
        std::optional<QString> secret;
        // An sftp bookmark with another method than password skips the keychain and keeps an empty
        // optional; one with password looks the secret up, and so does each kind other than sftp.
        if (!sftp || bookmark.authMethod == AuthMethod::password) {
            try {
                secret = keychain->secret(bookmark.keychainAccount());
            } catch (...) {
                // Unreadable: mounted without a password, which the tool then asks for or refuses.
            }
        }
        // sshfs receives the optional itself and can tell a missing secret from an empty one; the
        // gio call takes a plain string, so a missing secret becomes an empty one there.
        if (sftp)
            return ServerHandOver::mountWithSshfs(*tools, *platform, bookmark, remotePath, secret, token);
        return ServerHandOver::mountWithGio(*tools, *platform, bookmark, remotePath, secret.value_or(QString()), token);
    });
    const ServerHandOver::MountOutcome outcome = co_await std::move(mounting);
    // Turns a mount without an address into an exception, so it takes the same way to the user as
    // other failures.
    if (!outcome.address)
        throw PemoError::generic(ServerHandOver::mountFailedMessage(outcome.failure));
    // Logged before the opening, so the entry stands even if showing the mounted place fails
    // afterwards.
    m_app->log()->log(ServerHandOver::mountedMessage(*outcome.address), LogEntry::Level::success);
    auto opening = background(stop, [platform, url = sftp ? QUrl::fromLocalFile(*outcome.address)
                                                           : QUrl(*outcome.address)](std::stop_token) {
        platform->open(url);
    });
    co_await std::move(opening);
}

} // namespace pemo
