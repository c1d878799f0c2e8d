#pragma once

// A secret store that answers from a table (or fails) and records every account it was
// asked for, so a test sees whether and how often a secret was read.

#include <QHash>
#include <QString>
#include <QStringList>

#include <mutex>
#include <optional>

#include "Keychain.hpp"

namespace pemo::testing {

class RecordingSecretStore final : public SecretStore {
public:
    std::optional<QString> secret(const QString& account) override
    {
        const std::lock_guard guard(lock);
        asked.append(account);
        if (failure)
            throw *failure;
        const auto found = values.constFind(account);
        return found == values.constEnd() ? std::nullopt : std::optional<QString>(*found);
    }

    void setSecret(const std::optional<QString>& secret, const QString& account) override
    {
        const std::lock_guard guard(lock);
        if (secret)
            values.insert(account, *secret);
        else
            values.remove(account);
    }

    QStringList accountsAsked()
    {
        const std::lock_guard guard(lock);
        return asked;
    }

    // When set, every lookup throws it.
    std::optional<KeychainError> failure;

private:
    std::mutex lock;
    QHash<QString, QString> values;
    QStringList asked;
};

// Secrets typed for this session in front of a base store, the way the application layers
// them: a session entry answers, also when it is empty; otherwise the base store does.
class SessionSecrets final : public SecretStore {
public:
    SessionSecrets(QHash<QString, QString> session, SecretStore& base) : session(std::move(session)), base(base) {}

    std::optional<QString> secret(const QString& account) override
    {
        const auto found = session.constFind(account);
        if (found != session.constEnd())
            return *found;
        return base.secret(account);
    }

    void setSecret(const std::optional<QString>& secret, const QString& account) override
    {
        base.setSecret(secret, account);
    }

private:
    QHash<QString, QString> session;
    SecretStore& base;
};

} // namespace pemo::testing
