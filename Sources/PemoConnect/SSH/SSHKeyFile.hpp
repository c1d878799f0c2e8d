#pragma once

// What the text of a private key file says about itself, read without decrypting it.

#include <QByteArray>
#include <QString>

#include <optional>

namespace pemo::SSHKeyFile {

enum class Kind { ed25519, rsa, other };

// The kind of private key in the text: the OpenSSH format (its public part names the
// algorithm even when the key is encrypted), PEM "RSA", "EC" and "DSA" keys, and
// unencrypted PKCS #8 keys. Nothing when the text holds no private key of these forms.
std::optional<Kind> detectKind(const QByteArray& text);

// Whether the Base64 body of an OpenSSH key (the lines between the armour, joined) decodes
// and names a cipher ("aes") or key derivation ("bcrypt") anywhere.
bool isEncryptedOpenSSHKey(const QString& text);

} // namespace pemo::SSHKeyFile
