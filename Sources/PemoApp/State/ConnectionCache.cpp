/*
 * Keeps remote connections by bookmark id and runs the coroutines that open, replace and close
 * them. A request goes through connection(), which serves a live backend, joins an opening in
 * flight or starts open(); open() settles the password, then lets the opener work on its own
 * thread while the policy's handlers bring its questions back to the person. The maps and sets are
 * touched from the main thread without a lock, so any state read before a co_await may have
 * changed after it. Cached connections end through disconnect(), which bookmarkChanged() also
 * uses.
 */
#include "State/ConnectionCache.hpp"

#include <QDir>
#include <QRegularExpression>

#include <algorithm>
#include <atomic>

#include "Async/Ask.hpp"
#include "Async/Background.hpp"
#include "Async/Detach.hpp"
#include "ConnectionFactory.hpp"
#include "L10n.hpp"
#include "PemoError.hpp"
#include "State/LayeredSecrets.hpp"

using namespace Qt::Literals::StringLiterals;

namespace pemo {

using Backend = std::shared_ptr<RemoteFileSystem>;

namespace {

// The answers of a question whose asker has gone.
QCoro::Task<bool> refuse()
{
    co_return false;
}

QCoro::Task<std::optional<QString>> noAnswer()
{
    co_return std::nullopt;
}

QCoro::Task<void> closing(Backend backend)
{
    // The lambda holds its own reference, so the backend lives until disconnect() has returned,
    // even when the cache has already dropped it.
    auto op = background({}, [backend](std::stop_token) { backend->disconnect(); });
    co_await std::move(op);
}

// Closing blocks (an ssh to end, a channel to shut): off the main thread.
void closeInBackground(Backend backend)
{
    detach(closing(std::move(backend)), {});
}

} // namespace

bool needsPassword(const Bookmark& bookmark)
{
    // For SFTP the sign-in method decides, so a user name alone asks for nothing. For the other
    // kinds an empty user name outside object storage means no password is needed.
    if (bookmark.kind == ProtocolKind::sftp)
        return bookmark.authMethod == AuthMethod::password;
    return isObjectStorage(bookmark.kind) || !bookmark.username.isEmpty();
}

bool storedSecretMayAnswer(const QString& prompt, const Bookmark& bookmark, const std::optional<SshSignIn>& resolved)
{
    // ssh's own question for the key file, as ssh words it; a server's or a jump host's
    // question comes as "(<user>@<host>) <text>", whatever the text.
    QString key = bookmark.privateKeyPath.trimmed();
    // Only the person's own home is expanded: with the home /home/a, "~/k" loses its first
    // character and becomes "/home/a/k", while "~b/k" stays as it is.
    if (key == u"~"_s || key.startsWith(u"~/"_s))
        key = QDir::homePath() + key.mid(1);
    // The untrimmed prompt is compared whole, with its closing colon and space, so a question that
    // merely mentions the key file does not match.
    if (!key.isEmpty() && prompt == u"Enter passphrase for key '"_s + key + u"': "_s)
        return true;
    // When a proxy asks in the same words, the prompt cannot tell whose password is wanted, so the
    // stored one is held back. The passphrase test above comes first because it names a local file
    // and is not affected.
    if (!prompt.contains(u"password"_s, Qt::CaseInsensitive) || (resolved && resolved->proxyAsksAlike))
        return false;
    const QString user = bookmark.username.isEmpty() && resolved ? resolved->user : bookmark.username;
    const QStringList hosts = resolved ? resolved->hosts : QStringList{bookmark.host.trimmed()};
    // "<user>@<host>'s password:" or "(<user>@<host>) …password…", the account exact.
    static const QRegularExpression asked(u"^(?:(.+)@([^@\\s]+)'s password:|\\((.+)@([^@\\s()]+)\\) (.*))$"_s,
                                          QRegularExpression::CaseInsensitiveOption);
    // Groups 1 and 2 belong to the first form, 3 to 5 to the second. The host part admits no @, so
    // "a@b@srv's password:" gives the user "a@b" and the host "srv".
    const QRegularExpressionMatch match = asked.match(prompt.trimmed());
    if (user.isEmpty() || !match.hasMatch())
        return false;
    // Group 1 takes part only in the first form, so its presence tells which groups hold the
    // account.
    const bool plain = match.hasCaptured(1);
    const QString askedUser = match.captured(plain ? 1 : 3);
    const QString askedHost = match.captured(plain ? 2 : 4);
    // The earlier search covered the whole prompt, account included. "(password@srv) Code:" passes
    // that one and is refused here, because the text after the account asks for something else.
    if (!plain && !match.captured(5).contains(u"password"_s, Qt::CaseInsensitive))
        return false;
    // User names are compared with their letter case, host names without it. An empty host in the
    // list matches nothing.
    return askedUser == user && std::any_of(hosts.begin(), hosts.end(), [&](const QString& host) {
               return !host.isEmpty() && askedHost.compare(host, Qt::CaseInsensitive) == 0;
           });
}

ConnectionCache::ConnectionCache(Dependencies dependencies) : m_deps(std::move(dependencies)) {}

// Between the look into m_connecting and the insertion below there is no co_await, so two requests
// on the main thread cannot both start an opening for one id.
QCoro::Task<Backend> ConnectionCache::connection(QUuid id)
{
    // The coroutine holds the cache for as long as it is suspended, since it uses members after
    // each wait.
    auto self = shared_from_this();
    if (const auto cached = m_connections.constFind(id); cached != m_connections.constEnd()) {
        if ((*cached)->isConnected() && !(*cached)->hasGoneSilent()) {
            // A copy: QCoro moves from a returned lvalue, which would empty the cache.
            Backend backend = *cached;
            co_return backend;
        }
        // Dropped without closing: it is dead already, or its server has stopped answering,
        // and what still waits on it ends as its keep-alives decide.
        m_connections.remove(id);
        m_deps.log->log(L(u"Verbindung war unterbrochen – verbinde neu."_s, u"Connection was interrupted – reconnecting."_s),
                        LogEntry::Level::warning);
    }
    if (const auto opening = m_connecting.constFind(id); opening != m_connecting.constEnd()) {
        auto joined = (*opening)->wait();
        co_return co_await std::move(joined);
    }
    const std::optional<Bookmark> bookmark = m_deps.bookmark(id);
    // Thrown before anything is registered in m_connecting, so there is no outcome left to settle.
    if (!bookmark)
        throw PemoError::notConnected();

    // Later requests wait on this shared outcome. Each path below must resolve it or fail it
    // before leaving, or those requests would go on waiting.
    auto outcome = std::make_shared<SharedResult<Backend>>();
    m_connecting.insert(id, outcome);
    Backend backend;
    std::exception_ptr failure;
    // The error is kept instead of leaving at once, because the bookkeeping below has to run for a
    // failed opening as well.
    try {
        auto opening = open(*bookmark);
        backend = co_await std::move(opening);
    } catch (...) {
        failure = std::current_exception();
    }
    // Has to happen before the nested connection(id) below, which would otherwise find this entry
    // and wait for the outcome it is itself meant to settle.
    m_connecting.remove(id);
    // Taking the mark out also clears it for the next opening. A failure of the outdated opening
    // is dropped too, since it says nothing about the new values.
    if (m_outdatedOpenings.remove(id)) {
        // Opened for the bookmark as it was: whoever waits gets one for the values stored now.
        if (backend)
            closeInBackground(std::move(backend));
        // Goes through the whole lookup again, so it reads the bookmark as stored now and may join
        // an opening begun meanwhile. The nested call does the caching.
        auto reopening = connection(id);
        try {
            backend = co_await std::move(reopening);
        } catch (...) {
            outcome->fail(std::current_exception());
            throw;
        }
        outcome->resolve(backend);
        co_return backend;
    }
    if (failure) {
        outcome->fail(failure);
        std::rethrow_exception(failure);
    }
    // Cached before the waiters hear of it, so one that asks again at once finds the connection.
    m_connections.insert(id, backend);
    outcome->resolve(backend);
    co_return backend;
}

// Reads the keychain off the main thread. An empty result means either no entry or a failed
// lookup; callers treat both alike.
QCoro::Task<std::optional<QString>> ConnectionCache::storedSecret(QString account)
{
    auto self = shared_from_this();
    auto lookup = background({}, [keychain = m_deps.keychain, account](std::stop_token) -> std::optional<QString> {
        try {
            return keychain->secret(account);
        } catch (...) {
            // A keyring that fails counts as one without a secret.
            return std::nullopt;
        }
    });
    co_return co_await std::move(lookup);
}

// The handlers hold the cache weakly, so a policy kept by a backend does not prolong the cache's
// life. Once the cache is gone, a host key is refused and an ssh prompt gets no answer.
ConnectionPolicy ConnectionCache::policyFor(const Bookmark& bookmark)
{
    const std::weak_ptr<ConnectionCache> weak = weak_from_this();
    ConnectionPolicy policy;
    policy.knownHosts = m_deps.db;
    policy.strictSSHHostKeys = false;
    policy.hostKeyQuestion = [weak](const HostKeyChallenge& challenge, std::stop_token stop) {
        return ask<bool>(
            stop,
            [weak, challenge](std::stop_token question) -> QCoro::Task<bool> {
                if (auto cache = weak.lock())
                    return cache->askAboutHostKey(challenge, question);
                return refuse();
            },
            false);
    };
    // ssh names the server its configuration resolves (an alias's HostName) in its prompts.
    auto signIn = std::make_shared<SshSignInOnce>();
    policy.sshPrompt = [weak, bookmark, signIn](const SSHPromptRequest& request, std::stop_token stop) {
        std::optional<SshSignIn> resolved;
        // Only secret prompts are matched against an account, so the sign-in is not resolved for
        // confirmations and notices.
        if (request.kind == SSHPromptRequest::Kind::secret) {
            ProcessToolRunner tools;
            resolved = signIn->get(tools, bookmark, stop);
        }
        return ask<std::optional<QString>>(
            stop,
            [weak, request, bookmark, resolved](std::stop_token question) -> QCoro::Task<std::optional<QString>> {
                if (auto cache = weak.lock())
                    return cache->answerSSHPrompt(request, bookmark, question, resolved);
                return noAnswer();
            },
            std::nullopt);
    };
    return policy;
}

// Looks for the secret in the session, then the keychain, and asks the person last. Then the
// connection is opened on its own thread, and success is logged, recorded and followed by a reload
// before the backend is returned. The bookmark is taken by value because the stored one may change
// during the waits.
QCoro::Task<Backend> ConnectionCache::open(Bookmark bookmark)
{
    auto self = shared_from_this();
    const QString account = bookmark.keychainAccount();
    if (needsPassword(bookmark) && !m_sessionSecrets.contains(account)) {
        auto lookup = storedSecret(account);
        const std::optional<QString> stored = co_await std::move(lookup);
        // A stored but empty secret counts as present here, so it leads neither to the probe nor
        // to the question.
        if (!stored) {
            // A server that cannot be reached is said before anyone types a password for it.
            std::exception_ptr unreachable;
            try {
                auto probing = onOwnThread(m_threads, [opener = m_deps.opener, bookmark](std::stop_token stop) {
                    opener->checkReachable(bookmark, stop);
                    return true;
                });
                co_await std::move(probing);
            } catch (...) {
                unreachable = std::current_exception();
            }
            if (unreachable) {
                // This path ends before the regular logAttempt() below, so it writes the attempt
                // itself to give the failure line its context. A cancelled probe leaves no trace
                // in the log.
                if (!isCancellation(unreachable)) {
                    logAttempt(bookmark);
                    logFailure(bookmark, unreachable);
                }
                std::rethrow_exception(unreachable);
            }
            auto asked = m_deps.prompts->password(bookmark.subtitle(), {});
            const std::optional<QString> typed = co_await std::move(asked);
            if (!typed)
                throw PemoError::cancelled();
            // Kept under the keychain account, so bookmarks with the same account share it. It
            // stays in memory until the sign-in is refused or the secret is changed.
            m_sessionSecrets.insert(account, *typed);
        }
    }

    logAttempt(bookmark);
    ConnectionPolicy policy = policyFor(bookmark);
    // Whether the person trusted a host key during this opening; the list of known hosts is
    // reloaded then, also when the opening fails afterwards.
    auto trusted = std::make_shared<std::atomic<bool>>(false);
    // The original handler is moved into the new one before the assignment takes place, so the
    // wrapper calls the old handler and not itself.
    policy.hostKeyQuestion = [question = std::move(policy.hostKeyQuestion), trusted](const HostKeyChallenge& challenge,
                                                                                    std::stop_token stop) {
        const bool accepted = question(challenge, stop);
        if (accepted)
            *trusted = true;
        return accepted;
    };
    // Both sets describe one opening. Without the reset, a new attempt would not offer the stored
    // secret again and would present its first question as a repeated one.
    m_offeredSecrets.remove(bookmark.id);
    m_answeredQuestions.remove(bookmark.id);
    auto secrets = std::make_shared<LayeredSecrets>(m_sessionSecrets, m_deps.keychain);

    Backend backend;
    std::exception_ptr failure;
    try {
        // The lambda owns everything it uses, as the thread works while this coroutine is
        // suspended.
        auto opening = onOwnThread(m_threads, [opener = m_deps.opener, bookmark, secrets, policy](std::stop_token stop) {
            return opener->open(bookmark, *secrets, policy, stop);
        });
        backend = co_await std::move(opening);
    } catch (...) {
        failure = std::current_exception();
    }

    if (failure) {
        // A refused typed password must go, or the next request would find it in m_sessionSecrets
        // and try it again without asking.
        if (errorKind(failure) == PemoError::Kind::authenticationFailed)
            m_sessionSecrets.remove(account);
        // A question the person cancelled ends the opening without a failure line.
        if (!isCancellation(failure))
            logFailure(bookmark, failure);
        // Detached, so the error reaches the caller without waiting for the lists.
        if (*trusted)
            detach(m_deps.reload(), {});
        std::rethrow_exception(failure);
    }

    if (backend->isEncrypted())
        m_deps.log->log(L(u"Verbunden mit %1 (verschlüsselt)."_s, u"Connected to %1 (encrypted)."_s).arg(bookmark.host),
                        LogEntry::Level::success);
    else
        m_deps.log->log(L(u"Verbunden mit %1 – UNVERSCHLÜSSELT. Passwort und Dateien gehen im Klartext über das Netz."_s,
                          u"Connected to %1 – NOT ENCRYPTED. Password and files travel in clear text."_s)
                            .arg(bookmark.host),
                        LogEntry::Level::warning);
    if (!m_deps.isAdhoc(bookmark.id)) {
        // Awaited before the reload below, so the reloaded lists can already include this
        // connection. Ad hoc bookmarks are left out of the history.
        auto record = background({}, [db = m_deps.db, id = bookmark.id](std::stop_token) {
            try {
                db->recordConnection(id, QDateTime::currentDateTimeUtc());
            } catch (...) {
                // The history is a convenience; the connection stands.
            }
        });
        co_await std::move(record);
    }
    auto reloading = m_deps.reload();
    co_await std::move(reloading);
    co_return backend;
}

void ConnectionCache::logAttempt(const Bookmark& bookmark)
{
    m_deps.log->log(L(u"Verbinde mit %1 über %2 …"_s, u"Connecting to %1 via %2 …"_s)
                        .arg(bookmark.subtitle(), displayName(bookmark.kind)),
                    LogEntry::Level::info);
}

void ConnectionCache::logFailure(const Bookmark& bookmark, std::exception_ptr failure)
{
    m_deps.log->log(L(u"Verbindung zu %1 fehlgeschlagen: %2"_s, u"Connection to %1 failed: %2"_s)
                        .arg(bookmark.host, actionMessage(failure)),
                    LogEntry::Level::error);
}

QCoro::Task<bool> ConnectionCache::askAboutHostKey(HostKeyChallenge challenge, std::stop_token stop)
{
    auto self = shared_from_this();
    // A previous fingerprint means the host was known under another key, which goes into the log
    // whatever the person then answers.
    if (challenge.verdict.previousFingerprint())
        m_deps.log->log(L(u"Server-Schlüssel von %1 hat sich geändert."_s, u"Server key of %1 has changed."_s)
                            .arg(challenge.host),
                        LogEntry::Level::warning);
    auto asked = m_deps.prompts->hostKey(challenge, stop);
    co_return co_await std::move(asked);
}

// An empty string is an answer and lets ssh go on, while nullopt means that no answer is given.
// Confirmations go to the person, notices to the log, and secrets try the stored one before the
// person is asked.
QCoro::Task<std::optional<QString>> ConnectionCache::answerSSHPrompt(SSHPromptRequest request, Bookmark bookmark,
                                                                     std::stop_token stop,
                                                                     std::optional<SshSignIn> resolved)
{
    auto self = shared_from_this();
    if (request.unattended) {
        // Beside an open connection: left out of the opening's own questions and offers.
        if (request.kind == SSHPromptRequest::Kind::info)
            co_return QString();
        if (request.kind == SSHPromptRequest::Kind::secret && storedSecretMayAnswer(request.text, bookmark, resolved)) {
            auto lookup = storedSecret(bookmark.keychainAccount());
            const std::optional<QString> stored = co_await std::move(lookup);
            if (stored && !stored->isEmpty())
                co_return stored;
        }
        co_return std::nullopt;
    }
    switch (request.kind) {
    case SSHPromptRequest::Kind::confirm: {
        auto asked = m_deps.prompts->sshConfirm(bookmark.host, request.text, stop);
        co_return co_await std::move(asked);
    }
    case SSHPromptRequest::Kind::info:
        m_deps.log->log(request.text, LogEntry::Level::info);
        co_return QString();
    case SSHPromptRequest::Kind::secret:
        break;
    }
    // ssh repeats a question whose answer it did not accept; behind a proxy that asks alike, the
    // same question may be the server's first.
    const bool again = m_answeredQuestions[bookmark.id].contains(request.text) && !(resolved && resolved->proxyAsksAlike);
    // Noted after the test above, or the first asking would already count as a repetition, and
    // before the co_await, so the note is in place while the keychain is read.
    m_answeredQuestions[bookmark.id].insert(request.text);
    // The stored secret is offered once per opening. If ssh repeats the prompt, the second round
    // skips this block and asks the person with again set.
    if (!m_offeredSecrets.contains(bookmark.id) && storedSecretMayAnswer(request.text, bookmark, resolved)) {
        auto lookup = storedSecret(bookmark.keychainAccount());
        const std::optional<QString> stored = co_await std::move(lookup);
        if (stored && !stored->isEmpty()) {
            // Marked only when a secret is really handed over; a missing or empty one leaves the
            // offer open for a later prompt.
            m_offeredSecrets.insert(bookmark.id);
            co_return stored;
        }
    }
    auto asked = m_deps.prompts->sshSecret(bookmark.host, request.text, stop, again);
    co_return co_await std::move(asked);
}

void ConnectionCache::disconnect(const QUuid& id)
{
    const auto cached = m_connections.constFind(id);
    if (cached == m_connections.constEnd())
        return;
    // Copied first, because removing the entry invalidates the iterator.
    Backend backend = *cached;
    m_connections.remove(id);
    ++m_closings[id];
    closeInBackground(std::move(backend));
    // The bookmark may have been deleted already; the connection is closed all the same, just
    // without a log line.
    if (const std::optional<Bookmark> bookmark = m_deps.bookmark(id))
        m_deps.log->log(L(u"Verbindung zu %1 getrennt."_s, u"Disconnected from %1."_s).arg(bookmark->host),
                        LogEntry::Level::info);
}

void ConnectionCache::bookmarkChanged(const Bookmark& before, const Bookmark& after, bool secretChanged)
{
    // Comes before the comparison, so a new secret displaces the typed one even when the open
    // connection can stay.
    if (secretChanged)
        m_sessionSecrets.remove(after.keychainAccount());
    if (ConnectionFactory::opensSameConnection(before, after))
        return;
    // The opening is not interrupted; connection() sees the mark when it ends, closes the result
    // and opens anew.
    if (m_connecting.contains(after.id))
        m_outdatedOpenings.insert(after.id);
    // The count grows by exactly one either way: disconnect() raises it when a connection is
    // cached and returns early when none is, which is the case counted here.
    if (!m_connections.contains(after.id))
        ++m_closings[after.id];
    disconnect(after.id);
}

bool ConnectionCache::stopAll(std::chrono::milliseconds limit)
{
    // All threads are told to stop before any is waited for, so they wind down side by side within
    // the one limit.
    m_threads.stopAll();
    return m_threads.waitAll(limit);
}

} // namespace pemo
