#pragma once

#include <QByteArray>
#include <QString>
#include <memory>
#include <optional>

namespace zorvanta::platform {

// Protects a secret (a stored password) with a key that belongs to the current user, so that
// the bytes kept in the settings file are not the secret and only this user can turn them back.
class DataProtection {
public:
    virtual ~DataProtection() = default;
    // The protected bytes of `secret`; std::nullopt when the user's key cannot be had.
    virtual std::optional<QByteArray> protect(const QString& secret) = 0;
    // The secret behind `sealed`; std::nullopt when the bytes are not ours (another user's key,
    // damaged bytes, no key). Never makes a key.
    virtual std::optional<QString> unprotect(const QByteArray& sealed) = 0;
};

// AES-256-GCM with a 32-byte key in `keyFile` (made on first use, mode 0600, in a folder of
// mode 0700).
std::unique_ptr<DataProtection> createKeyFileDataProtection(const QString& keyFile);

// The user's key file: $XDG_DATA_HOME/Tallorick/Zorvanta/key.
QString DefaultProtectionKeyFile();

} // namespace zorvanta::platform
