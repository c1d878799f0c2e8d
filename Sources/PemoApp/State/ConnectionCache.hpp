#pragma once

// One connected backend per bookmark for the whole process, shared by every window and
// transfer job: concurrent requests join one opening, a dead SSH connection (or one whose
// server has gone silent) is replaced on the next request, and a disconnect closes the
// connection for everybody. Opening asks for a missing password once the server is known to
// be reachable, relays the host-key and ssh questions to the person, logs the attempt and its
// outcome and records the connection in the history. Main thread only.

#include <QHash>
#include <QSet>
#include <QString>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

#include "ActivityLog.hpp"
#include "Async/OwnThread.hpp"
#include "Async/SharedResult.hpp"
#include "ConnectionPolicy.hpp"
#include "Database.hpp"
#include "Keychain.hpp"
#include "Models.hpp"
#include "Prompts/Prompts.hpp"
#include "RemoteFileSystem.hpp"
#include "Seams/ConnectionOpener.hpp"
#include "State/SshSignIn.hpp"

namespace pemo {

// Whether opening the bookmark needs a password (or S3 secret) from the person when none is
// known: SFTP with password sign-in; any other kind that is object storage or has a user.
bool needsPassword(const Bookmark& bookmark);

// Whether the bookmark's stored secret may answer ssh's prompt without asking, so that no
// other server's or account's question ever gets it. A password: the prompt is exactly
// "<user>@<host>'s password:" or "(<user>@<host>) " and a text asking for a password, with
// the bookmark's user (ssh's resolved one when the bookmark has none) and the host ssh
// connects to (`resolved`'s names, else the bookmark's host; any letter case), and no proxy
// of the sign-in asks alike. A passphrase: the prompt is exactly ssh's own question for the
// bookmark's key file, "Enter passphrase for key '<path>': ".
bool storedSecretMayAnswer(const QString& prompt, const Bookmark& bookmark,
                           const std::optional<SshSignIn>& resolved = std::nullopt);

class ConnectionCache : public std::enable_shared_from_this<ConnectionCache> {
public:
    struct Dependencies {
        std::function<std::optional<Bookmark>(const QUuid&)> bookmark; // stored, then ad hoc
        std::function<bool(const QUuid&)> isAdhoc;
        std::function<QCoro::Task<void>()> reload; // the published lists, after a connection or a trusted key
        std::shared_ptr<ActivityLog> log;
        std::shared_ptr<PemoDatabase> db;
        std::shared_ptr<SecretStore> keychain;
        std::shared_ptr<Prompts> prompts;
        std::shared_ptr<ConnectionOpener> opener;
    };

    explicit ConnectionCache(Dependencies dependencies);

    // The bookmark's connected backend: the cached one while it is alive (connected, and its
    // server not silent: RemoteFileSystem::hasGoneSilent), else the opening in flight, else a
    // new opening. Throws PemoError::notConnected for an unknown bookmark,
    // PemoError::cancelled when the password question is cancelled, the opening's error.
    QCoro::Task<std::shared_ptr<RemoteFileSystem>> connection(QUuid id);
    // Forgets and closes the cached connection; nothing when there is none.
    void disconnect(const QUuid& id);
    // The bookmark was stored with other values. When they open another connection, the
    // cached one is closed (windows and jobs reconnect at their next request) and an opening
    // in flight is not kept; a new secret replaces the one typed in this session.
    void bookmarkChanged(const Bookmark& before, const Bookmark& after, bool secretChanged);

    // Stops every opening (their questions close with their refusal) and waits for them at
    // most limit; true when all have ended.
    bool stopAll(std::chrono::milliseconds limit);

    bool isCached(const QUuid& id) const { return m_connections.contains(id); }
    // The cached connection as it is, without a test that it still works; none when there is none.
    std::shared_ptr<RemoteFileSystem> cached(const QUuid& id) const { return m_connections.value(id); }
    bool isOpening(const QUuid& id) const { return m_connecting.contains(id); }
    // Grows each time the bookmark's connection is closed for everybody or its values come to
    // open another one. A dead connection replaced on a request keeps the count: what was
    // learnt of the server over the old connection holds for the new one.
    quint64 closings(const QUuid& id) const { return m_closings.value(id); }
    const QHash<QString, QString>& sessionSecrets() const { return m_sessionSecrets; }

    // The questions of an opening, on the main thread.
    QCoro::Task<bool> askAboutHostKey(HostKeyChallenge challenge, std::stop_token stop);
    // `resolved`: the sign-in ssh's configuration gives the bookmark (SshSignIn). An
    // unattended question is never shown: the stored secret answers it where it may answer
    // the opening's, a notice gets an empty answer, anything else none.
    QCoro::Task<std::optional<QString>> answerSSHPrompt(SSHPromptRequest request, Bookmark bookmark,
                                                        std::stop_token stop,
                                                        std::optional<SshSignIn> resolved = std::nullopt);

private:
    QCoro::Task<std::shared_ptr<RemoteFileSystem>> open(Bookmark bookmark);
    QCoro::Task<std::optional<QString>> storedSecret(QString account);
    ConnectionPolicy policyFor(const Bookmark& bookmark);
    void logAttempt(const Bookmark& bookmark);
    void logFailure(const Bookmark& bookmark, std::exception_ptr failure);

    Dependencies m_deps;
    QHash<QUuid, std::shared_ptr<RemoteFileSystem>> m_connections;
    QHash<QUuid, std::shared_ptr<SharedResult<std::shared_ptr<RemoteFileSystem>>>> m_connecting;
    QHash<QString, QString> m_sessionSecrets;
    QSet<QUuid> m_offeredSecrets;
    // The secret questions ssh asked during the bookmark's current opening.
    QHash<QUuid, QSet<QString>> m_answeredQuestions;
    QSet<QUuid> m_outdatedOpenings; // for values that have changed since they began
    QHash<QUuid, quint64> m_closings;
    OwnThreads m_threads;
};

} // namespace pemo
