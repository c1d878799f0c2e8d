#pragma once

// What the window-session tests put behind the application state: one in-memory server per
// bookmark name, reached through an opener that can hold a bookmark's opening or refuse it,
// and a temporary home folder. Everything else is real: the database, the engine, the
// connection cache, the local disk.

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrl>

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "InMemoryFileSystem.hpp"
#include "Session/ServerHandOver.hpp"
#include "Session/SessionModel.hpp"
#include "State/AppState.hpp"
#include "Support/AppTestSupport.hpp"
#include "Support/ForwardingFileSystem.hpp"
#include "Support/RunTask.hpp"

namespace pemo::testing {

// A server with its own home folder that counts being closed.
class SessionServer final : public ForwardingFileSystem {
public:
    SessionServer(std::shared_ptr<InMemoryFileSystem> files, QString home)
        : ForwardingFileSystem(files), files(std::move(files)), home(std::move(home))
    {
    }
    QString homeDirectory(std::stop_token) override { return home; }
    void disconnect() override { ++disconnects; }
    FileItem stat(const QString& path, std::stop_token stop) override
    {
        {
            const std::lock_guard lock(mutex);
            statted.insert(path);
        }
        return ForwardingFileSystem::stat(path, stop);
    }
    // Counts listings; while held, a listing waits (a stop lets it go on).
    QList<FileItem> list(const QString& path, std::stop_token stop) override
    {
        ++listings;
        {
            std::unique_lock lock(mutex);
            listingsReleased.wait(lock, stop, [&] { return !listingsHeld; });
        }
        return ForwardingFileSystem::list(path, stop);
    }
    void holdListings()
    {
        const std::lock_guard lock(mutex);
        listingsHeld = true;
    }
    void releaseListings()
    {
        {
            const std::lock_guard lock(mutex);
            listingsHeld = false;
        }
        listingsReleased.notify_all();
    }
    bool wasStatted(const QString& path)
    {
        const std::lock_guard lock(mutex);
        return statted.contains(path);
    }

    const std::shared_ptr<InMemoryFileSystem> files;
    const QString home;
    std::atomic<int> disconnects = 0;
    std::atomic<int> listings = 0;

private:
    std::mutex mutex;
    std::condition_variable_any listingsReleased;
    bool listingsHeld = false;
    std::set<QString> statted;
};

class ServerOpener final : public ConnectionOpener {
public:
    std::shared_ptr<RemoteFileSystem> open(const Bookmark& bookmark, SecretStore&, const ConnectionPolicy&,
                                           std::stop_token stop) override
    {
        std::unique_lock lock(mutex);
        released.wait(lock, stop, [&] { return !held.contains(bookmark.name); });
        throwIfCancelled(stop);
        if (const auto refusal = refusals.find(bookmark.name); refusal != refusals.end())
            throw refusal->second;
        const auto found = servers.find(bookmark.name);
        if (found == servers.end())
            throw PemoError::hostUnreachable(bookmark.host);
        return found->second;
    }

    std::shared_ptr<SessionServer> add(const QString& name, const QString& home = QStringLiteral("/home/user"))
    {
        auto files = std::make_shared<InMemoryFileSystem>();
        if (home != u"/")
            files->createDirectories(home, {});
        auto server = std::make_shared<SessionServer>(files, home);
        const std::lock_guard lock(mutex);
        servers[name] = server;
        return server;
    }
    void refuse(const QString& name, const PemoError& error)
    {
        const std::lock_guard lock(mutex);
        refusals.insert_or_assign(name, error);
    }
    void hold(const QString& name)
    {
        const std::lock_guard lock(mutex);
        held.insert(name);
    }
    void release(const QString& name)
    {
        {
            const std::lock_guard lock(mutex);
            held.erase(name);
        }
        released.notify_all();
    }

private:
    std::mutex mutex;
    std::condition_variable_any released;
    std::map<QString, std::shared_ptr<SessionServer>> servers;
    std::map<QString, PemoError> refusals;
    std::set<QString> held;
};

// The desktop as far as the session hands things to it: programs come from PATH (so that fake
// ones placed first are found), what would be opened or run in a terminal is recorded; a
// failure set beforehand is thrown instead, as a program that cannot start.
class RecordingPlatform final : public Platform {
public:
    void open(const QUrl& url) override
    {
        const std::lock_guard lock(mutex);
        if (failure)
            throw *failure;
        opened << url;
    }
    void reveal(const QStringList& paths) override
    {
        const std::lock_guard lock(mutex);
        revealed << paths;
    }
    std::optional<QString> findProgram(const QString& name) override
    {
        const QString path = QStandardPaths::findExecutable(name);
        return path.isEmpty() ? std::nullopt : std::optional<QString>(path);
    }
    void runInTerminal(const QString& script) override
    {
        if (!ServerHandOver::terminalCommand(*this, script))
            throw PemoError::generic(ServerHandOver::noTerminalMessage());
        const std::lock_guard lock(mutex);
        if (failure)
            throw *failure;
        scripts << script;
    }

    QList<QUrl> openedUrls() const
    {
        const std::lock_guard lock(mutex);
        return opened;
    }
    QList<QStringList> revealedPaths() const
    {
        const std::lock_guard lock(mutex);
        return revealed;
    }
    QStringList terminalScripts() const
    {
        const std::lock_guard lock(mutex);
        return scripts;
    }
    void failWith(const PemoError& error)
    {
        const std::lock_guard lock(mutex);
        failure = error;
    }

private:
    mutable std::mutex mutex;
    QList<QUrl> opened;
    QList<QStringList> revealed;
    QStringList scripts;
    std::optional<PemoError> failure;
};

// Closes a window's session, lets it go and waits until no flow holds it any more.
inline bool closed(std::shared_ptr<SessionModel>& session)
{
    session->close();
    return released(session);
}

// A window's teardown: closed(session), then the state let go the same way. Whether both went;
// a warning says which one stayed.
inline bool closeAndRelease(std::shared_ptr<SessionModel>& session, std::shared_ptr<AppState>& state)
{
    if (!closed(session)) {
        qWarning("a flow still holds the session");
        return false;
    }
    if (!released(state)) {
        qWarning("a flow still holds the application state");
        return false;
    }
    return true;
}

// A started application state on a temporary database, with HOME pointing into a
// temporary folder for as long as it lives.
struct SessionFixture {
    QTemporaryDir folder;
    QByteArray oldHome = qgetenv("HOME");
    std::shared_ptr<ScriptedPrompts> prompts = std::make_shared<ScriptedPrompts>();
    std::shared_ptr<ServerOpener> opener = std::make_shared<ServerOpener>();
    std::shared_ptr<RecordingPlatform> platform = std::make_shared<RecordingPlatform>();
    std::shared_ptr<AppState> state;

    // adjust may put the test's own seams into the services.
    explicit SessionFixture(std::shared_ptr<SecretStore> keychain = std::make_shared<InMemorySecretStore>(),
                            const std::function<void(AppState::Services&)>& adjust = {})
    {
        QDir(folder.path()).mkpath(QStringLiteral("home"));
        qputenv("HOME", home().toUtf8());
        qputenv("PEMO_DB", folder.filePath(QStringLiteral("pemo.sqlite")).toUtf8());
        AppState::Services services{prompts, opener, std::move(keychain)};
        services.platform = platform;
        if (adjust)
            adjust(services);
        state = AppState::create(std::move(services));
        run(state->start());
    }
    ~SessionFixture() { qputenv("HOME", oldHome); }

    // Lets the state go and waits until no flow holds it any more.
    bool release() { return released(state); }
    // The teardown of a window's session on this state (testing::closeAndRelease).
    bool closeAndRelease(std::shared_ptr<SessionModel>& session) { return testing::closeAndRelease(session, state); }

    QString home() const { return folder.filePath(QStringLiteral("home")); }

    Bookmark saved(const QString& name, ExistingFilePolicy existing = ExistingFilePolicy::ask,
                   HiddenFilePolicy hidden = HiddenFilePolicy::ask)
    {
        Bookmark bookmark = bookmarkOf(ProtocolKind::sftp, AuthMethod::privateKey, QStringLiteral("user"));
        bookmark.name = name;
        bookmark.existingFilePolicy = existing;
        bookmark.hiddenFilePolicy = hidden;
        run(state->save(bookmark, std::nullopt));
        return bookmark;
    }

    QStringList logLines(LogEntry::Level level) const
    {
        QStringList lines;
        for (const LogEntry& entry : state->log()->entries())
            if (entry.level == level)
                lines << entry.message;
        return lines;
    }
};

inline QStringList namesOf(const QList<FileItem>& items)
{
    QStringList names;
    for (const FileItem& item : items)
        names << item.name;
    names.sort();
    return names;
}

inline void writeFile(const QString& path, const QByteArray& data = QByteArrayLiteral("x"))
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size())
        qFatal("cannot write %s", qPrintable(path));
}

} // namespace pemo::testing
