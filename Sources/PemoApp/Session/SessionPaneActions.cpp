// The session's steps that the panes start beyond browsing and transfers: the permission bits
// of a server item and local files copied in by a drop.

#include "State/AppState.hpp"
#include "Session/FileOperations.hpp"
#include "Session/SessionModel.hpp"

namespace pemo {

void SessionModel::setPermissions(const FileItem& item, quint16 mode)
{
    if (!m_bookmark)
        return;
    const std::weak_ptr<SessionModel> weak = weak_from_this();
    perform([weak, item, mode](std::stop_token stop) { return weak.lock()->runSetPermissions(item, mode, stop); });
}

QCoro::Task<void> SessionModel::runSetPermissions(FileItem item, quint16 mode, std::stop_token stop)
{
    auto self = shared_from_this();
    auto connecting = remote();
    std::shared_ptr<RemoteFileSystem> fs = co_await std::move(connecting);
    auto setting = FileOperations::setPermissions(fs, m_app->log(), item, mode, stop);
    co_await std::move(setting);
    auto listing = loadRemote();
    co_await std::move(listing);
}

void SessionModel::copyLocal(const QStringList& paths, const QString& folder)
{
    if (paths.isEmpty())
        return;
    const std::weak_ptr<SessionModel> weak = weak_from_this();
    perform([weak, paths, folder](std::stop_token) { return weak.lock()->runCopyLocal(paths, folder); });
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
        failure = std::current_exception();
    }
    loadLocal();
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace pemo
