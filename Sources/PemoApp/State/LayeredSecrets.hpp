#pragma once

// The secrets of one opening: the passwords typed in this run first, then the keyring.

#include <QHash>
#include <QString>

#include <memory>
#include <optional>

#include "Keychain.hpp"

namespace pemo {

class LayeredSecrets final : public SecretStore {
public:
    LayeredSecrets(QHash<QString, QString> session, std::shared_ptr<SecretStore> base)
        : session(std::move(session)), base(std::move(base))
    {
    }

    // The session's entry, also an empty one; else the keyring's answer or error.
    std::optional<QString> secret(const QString& account) override;
    // Goes to the keyring unchanged.
    void setSecret(const std::optional<QString>& secret, const QString& account) override;

    const QHash<QString, QString> session;
    const std::shared_ptr<SecretStore> base;
};

} // namespace pemo
