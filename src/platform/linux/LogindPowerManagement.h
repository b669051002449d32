#pragma once

#include "PowerManagement.h"

#include <QDBusConnection>
#include <QDBusUnixFileDescriptor>
#include <QString>
#include <chrono>

namespace zorvanta::platform {

// systemd-logind (org.freedesktop.login1). Only the answer "yes" to CanSuspend, CanHibernate
// and CanPowerOff counts: "challenge" needs an interactive password, and "no", "na", an
// error or no reply in time all mean the action is not available. The actions are asked for
// with interactive set to false for the same reason. The sleep delay is a "delay" inhibitor
// for "sleep"; PrepareForSleep is logind's signal of that name.
class LogindPowerManagement final : public PowerManagement {
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds kDefaultCallTimeout{2000};

    // bus is normally the system bus; tests pass a connection to a private bus.
    explicit LogindPowerManagement(QDBusConnection bus,
                                   std::chrono::milliseconds callTimeout = kDefaultCallTimeout);

    bool IsPwrSuspendAllowed() override;
    bool IsPwrHibernateAllowed() override;
    bool IsPwrShutdownAllowed() override;
    bool isAvailable() override;

    bool PowerOff() override;
    bool Suspend() override;
    bool Hibernate() override;

    bool TakeSleepDelay() override;
    void ReleaseSleepDelay() override;
    bool SleepDelayHeld() const override { return inhibitor_.isValid(); }

private slots:
    void onPrepareForSleep(bool suspending);

private:
    bool answersYes(const QString& method);
    bool request(const QString& method);

    QDBusConnection bus_;
    int callTimeoutMs_;
    // The inhibitor lasts as long as this descriptor stays open.
    QDBusUnixFileDescriptor inhibitor_;
};

} // namespace zorvanta::platform
