#pragma once

// What the application-state tests put behind its seams: questions answered from a script
// (recording what was asked), an opener that counts and can hold or refuse openings, one that
// always gives the same in-memory server, a keyring that fails, and a backend that records
// being closed, and a gate that holds a worker. Everything else is real: a temporary PEMO_DB, the engine, the in-memory
// backend.

#include <QString>
#include <QTemporaryDir>
#include <QUuid>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "Async/SharedResult.hpp"
#include "InMemoryFileSystem.hpp"
#include "Keychain.hpp"
#include "Models.hpp"
#include "Seams/ConnectionOpener.hpp"
#include "Seams/PromptService.hpp"
#include "Support/ForwardingFileSystem.hpp"

namespace pemo::testing {

// Lets the workers waiting on it go on once opened.
struct WorkerGate {
    std::mutex mutex;
    std::condition_variable_any opened;
    bool isOpen = false;

    void wait(std::stop_token stop)
    {
        std::unique_lock lock(mutex);
        opened.wait(lock, stop, [&] { return isOpen; });
    }
    void open()
    {
        {
            const std::lock_guard lock(mutex);
            isOpen = true;
        }
        opened.notify_all();
    }
};

class ScriptedPrompts final : public PromptService {
public:
    // Answers in order; a question beyond the script gets its cancel button.
    std::deque<AlertAnswer> answers;
    std::vector<AlertSpec> asked;
    std::optional<QString> savePath;
    std::vector<QString> saveNames;

    QCoro::Task<AlertAnswer> alert(AlertSpec spec, std::stop_token) override
    {
        asked.push_back(spec);
        AlertAnswer answer{spec.cancelButton, {}, false};
        if (!answers.empty()) {
            answer = answers.front();
            answers.pop_front();
        }
        co_return answer;
    }
    // Folders chosen in order; a question beyond them is cancelled. Held, a folder question
    // stays open until its stop, which answers nothing.
    std::deque<QString> folders;
    std::vector<QString> folderTitles;
    bool holdFolders = false;

    QCoro::Task<std::optional<QString>> chooseFolder(QString title, std::optional<QString>,
                                                     std::stop_token stop) override
    {
        folderTitles.push_back(title);
        if (holdFolders) {
            auto stopped = std::make_shared<SharedResult<bool>>();
            const std::stop_callback closing(stop, [stopped] { stopped->resolve(true); });
            auto waiting = stopped->wait();
            co_await std::move(waiting);
            co_return std::nullopt;
        }
        std::optional<QString> folder;
        if (!folders.empty()) {
            folder = folders.front();
            folders.pop_front();
        }
        co_return folder;
    }
    QCoro::Task<std::optional<QString>> saveFile(QString suggestedName, std::stop_token) override
    {
        saveNames.push_back(suggestedName);
        std::optional<QString> path = savePath;
        co_return path;
    }

    qsizetype countAsked(const QString& message) const
    {
        return std::count_if(asked.begin(), asked.end(), [&](const AlertSpec& spec) { return spec.message == message; });
    }
};

class RecordingBackend final : public ForwardingFileSystem {
public:
    explicit RecordingBackend(bool encrypted)
        : ForwardingFileSystem(std::make_shared<InMemoryFileSystem>()), encrypted(encrypted)
    {
    }
    bool isEncrypted() const override { return encrypted; }
    void disconnect() override { ++disconnects; }

    const bool encrypted;
    std::atomic<int> disconnects = 0;
};

class CountingOpener final : public ConnectionOpener {
public:
    std::shared_ptr<RemoteFileSystem> open(const Bookmark& bookmark, SecretStore& secrets, const ConnectionPolicy&,
                                           std::stop_token stop) override
    {
        ++opens;
        {
            std::unique_lock lock(mutex);
            released.wait(lock, stop, [&] { return !holding; });
        }
        throwIfCancelled(stop);
        if (expectedSecret && secrets.secret(bookmark.keychainAccount()) != expectedSecret)
            throw PemoError::authenticationFailed();
        auto backend = std::make_shared<RecordingBackend>(encrypted);
        last = backend;
        return backend;
    }

    void hold()
    {
        const std::lock_guard lock(mutex);
        holding = true;
    }
    void release()
    {
        {
            const std::lock_guard lock(mutex);
            holding = false;
        }
        released.notify_all();
    }

    std::atomic<int> opens = 0;
    std::optional<QString> expectedSecret;
    bool encrypted = true;
    std::shared_ptr<RecordingBackend> last;

private:
    std::mutex mutex;
    std::condition_variable_any released;
    bool holding = false;
};

// A keyring that has lost its connection: every call fails.
class FailingKeyring final : public SecretStore {
public:
    std::optional<QString> secret(const QString&) override { throw KeychainError(2, QStringLiteral("no connection")); }
    void setSecret(const std::optional<QString>&, const QString&) override
    {
        throw KeychainError(2, QStringLiteral("no connection"));
    }
};

// Every opening gives the same in-memory server, so that a test can look at it and change it;
// or, when set, a backend in front of it.
class FixedOpener final : public ConnectionOpener {
public:
    std::shared_ptr<RemoteFileSystem> open(const Bookmark&, SecretStore&, const ConnectionPolicy&, std::stop_token) override
    {
        if (front)
            return front;
        return server;
    }
    const std::shared_ptr<InMemoryFileSystem> server = std::make_shared<InMemoryFileSystem>();
    std::shared_ptr<RemoteFileSystem> front;
};

inline Bookmark bookmarkOf(ProtocolKind kind, AuthMethod method, const QString& user, const QString& host = QStringLiteral("files.example.org"))
{
    return Bookmark{QUuid::createUuid(), QStringLiteral("Files"), kind, host, defaultPort(kind), user, method, QString(),
                    QString(), QString(), QStringLiteral("#3B82F6"), QStringLiteral("server.rack"), QString(), false, 2,
                    QDateTime::currentDateTimeUtc(), QString(), false, false, false, TransferVerification::checksum,
                    ExistingFilePolicy::ask, HiddenFilePolicy::ask};
}

} // namespace pemo::testing
