#pragma once

#include "DataProtection.h"

namespace zorvanta::platform {

// A stand-in for the user's key: sealed bytes are a marker and the secret's bytes turned
// around, so a test can see that what is stored is not the secret. It can be told to fail, as
// a missing or foreign key would.
class SimDataProtection final : public DataProtection {
public:
    std::optional<QByteArray> protect(const QString& secret) override;
    std::optional<QString> unprotect(const QByteArray& sealed) override;

    bool failing = false;
};

} // namespace zorvanta::platform
