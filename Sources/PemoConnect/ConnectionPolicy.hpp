#pragma once

// What an opening needs from its caller beyond the bookmark and the secrets: where trusted
// host keys live, who answers a question about an untrusted key, who answers the questions
// of the system ssh, and whether ssh may add keys by itself. Backend-neutral, so that the
// application holds it without knowing any SSH backend.

#include <QString>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

#include "KnownHosts.hpp"

namespace pemo {

// The question about a key that is not trusted yet. Never made for a trusted key.
struct HostKeyChallenge {
    QUuid id;            // new for every challenge
    QString host;        // as the caller passed it (not lower-cased)
    qint64 port;
    QString keyType;     // e.g. "ssh-ed25519"
    QString fingerprint; // "SHA256:" + 43 Base64 characters
    HostKeyVerdict verdict; // unknown or changed

    bool operator==(const HostKeyChallenge&) const = default;
};

size_t qHash(const HostKeyChallenge& challenge, size_t seed = 0);

// Asks the user about a key; true means the key is trusted and the connection goes on. Called
// from a worker thread, never the main thread, and blocks until the user has answered. The
// token is the opening's: when it asks to stop, the question should close and answer soon (its
// answer then no longer counts; the opening ends as cancelled).
using HostKeyQuestion = std::function<bool(const HostKeyChallenge& challenge, std::stop_token stop)>;

// A question of the system ssh, relayed by its askpass program.
struct SSHPromptRequest {
    enum class Kind {
        secret,  // an answer is to be typed, hidden
        confirm, // a yes-or-no question
        info,    // a notice
    };

    Kind kind;
    QString text; // the question as ssh worded it
    // Asked beside a connection that is open already, where a dialog would interrupt the
    // person's work: answered only from what is stored, never by asking the person.
    bool unattended = false;

    bool operator==(const SSHPromptRequest&) const = default;
};

size_t qHash(SSHPromptRequest::Kind kind, size_t seed = 0);
size_t qHash(const SSHPromptRequest& request, size_t seed = 0);

// Answers one question; nothing means the user refused or cancelled. Runs on the relay's
// thread for that question and may block as long as the user needs; when the token asks to
// stop (the opening is stopped, or the relay is being stopped) it should return soon, since
// stopping waits for it.
using SSHPromptHandler =
    std::function<std::optional<QString>(const SSHPromptRequest& request, std::stop_token stop)>;

// How one opening treats host keys and questions.
struct ConnectionPolicy {
    // Trusted host keys of the SFTP backend; an accepted key is stored here.
    std::shared_ptr<KnownHostsStore> knownHosts;
    // The SFTP backend's question about a key the store does not trust; none refuses it.
    HostKeyQuestion hostKeyQuestion;
    // Every question of the system ssh; none answers nothing (a refusal).
    SSHPromptHandler sshPrompt;
    // The system ssh refuses hosts missing from its known-hosts file instead of asking.
    bool strictSSHHostKeys = false;
};

} // namespace pemo
