#pragma once

#include "PowerManagement.h"

#include <QDBusConnection>
#include <QString>
#include <chrono>

namespace zorvanta::platform {

// Asks systemd-logind (org.freedesktop.login1) whether suspend, hibernate and power-off are
// allowed. Only the answer "yes" counts: "challenge" needs an interactive password, and "no",
// "na", an error or no reply in time all mean the action is not available.
class LogindPowerManagement final : public PowerManagement {
public:
    static constexpr std::chrono::milliseconds kDefaultCallTimeout{2000};

    // bus is normally the system bus; tests pass a connection to a private bus.
    explicit LogindPowerManagement(QDBusConnection bus,
                                   std::chrono::milliseconds callTimeout = kDefaultCallTimeout);

    bool IsPwrSuspendAllowed() override;
    bool IsPwrHibernateAllowed() override;
    bool IsPwrShutdownAllowed() override;
    bool isAvailable() override;

private:
    bool answersYes(const QString& method);

    QDBusConnection bus_;
    int callTimeoutMs_;
};

} // namespace zorvanta::platform
