#pragma once

// Secrets of saved servers (passwords, key passphrases, S3 secret keys), one per bookmark,
// kept outside the database. The command-line helper reads the same keyring items, so their
// layout is shared: attributes "service" (the application id) and "account" (the bookmark
// id's uuidString), the secret as UTF-8 bytes.

#include <QHash>
#include <QString>

#include <exception>
#include <mutex>
#include <optional>

#include "PemoError.hpp"

namespace pemo {

// Secrets by account name (the bookmark's keychainAccount()).
class SecretStore {
public:
    virtual ~SecretStore() = default;
    // The secret, or nothing when the account has none.
    virtual std::optional<QString> secret(const QString& account) = 0;
    // Stores or replaces the secret; nothing removes it.
    virtual void setSecret(const std::optional<QString>& secret, const QString& account) = 0;
};

// A failed keyring call: the GError code and message it answered with.
class KeychainError : public std::exception, public LocalizedError {
public:
    KeychainError(int status, QString message);

    int status() const { return m_status; }
    const QString& message() const { return m_message; }

    // "Schlüsselbund-Fehler: …" / "Keyring error: …" with the message, or the code when the
    // keyring gave none.
    std::optional<QString> errorDescription() const override;
    const char* what() const noexcept override;

private:
    int m_status;
    QString m_message;
};

// The Secret Service (the desktop's keyring) through libsecret. Stateless: callable from any
// thread. Throws KeychainError. Every call is bounded in time, a keyring that does not answer
// fails instead of blocking, and a locked keyring is reported, never unlocked or prompted for.
class KeychainStore final : public SecretStore {
public:
    explicit KeychainStore(QString service) : service(std::move(service)) {}

    std::optional<QString> secret(const QString& account) override;
    // An absent or empty secret deletes the item; an existing item keeps everything but its
    // data; a new one goes into the default collection.
    void setSecret(const std::optional<QString>& secret, const QString& account) override;

    QString service;
};

// Secrets in memory only, for as long as the object lives. Never fails; the empty text is a
// value like any other.
class InMemorySecretStore final : public SecretStore {
public:
    InMemorySecretStore() = default;

    std::optional<QString> secret(const QString& account) override;
    void setSecret(const std::optional<QString>& secret, const QString& account) override;

private:
    std::mutex lock;
    QHash<QString, QString> values;
};

} // namespace pemo
