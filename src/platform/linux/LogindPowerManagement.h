#pragma once

#include "PowerManagement.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>
#include <QString>
#include <chrono>

namespace zorvanta::platform {

// systemd-logind (org.freedesktop.login1). Only the answer "yes" to CanSuspend, CanHibernate
// and CanPowerOff counts: "challenge" needs an interactive password, and "no", "na", an
// error or no reply in time all mean the action is not available; an error or a missing reply
// is answered with the bus's text for it. The actions are asked for
// with interactive set to false for the same reason. The sleep delay is a "delay" inhibitor
// for "sleep"; PrepareForSleep is logind's signal of that name.
class LogindPowerManagement final : public PowerManagement {
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds kDefaultCallTimeout{2000};

    // bus is normally the system bus; tests pass a connection to a private bus.
    explicit LogindPowerManagement(QDBusConnection bus,
                                   std::chrono::milliseconds callTimeout = kDefaultCallTimeout);

    QString CanSuspend() override;
    QString CanHibernate() override;
    QString CanPowerOff() override;
    bool isAvailable() override;

    bool PowerOff(QString& error) override;
    bool Suspend(QString& error) override;
    bool Hibernate(QString& error) override;

    void AskAllowed(PowerAction action, std::chrono::milliseconds limit,
                    PowerCallDone done) override;
    void Request(PowerAction action, std::chrono::milliseconds limit, PowerCallDone done) override;

    bool TakeSleepDelay() override;
    void ReleaseSleepDelay() override;
    bool SleepDelayHeld() const override { return inhibitor_.isValid(); }

private slots:
    void onPrepareForSleep(bool suspending);

private:
    QString answer(const QString& method);
    bool request(const QString& method, QString& error);
    void callAsync(const QDBusMessage& call, std::chrono::milliseconds limit, bool question,
                   PowerCallDone done);

    QDBusConnection bus_;
    int callTimeoutMs_;
    // The inhibitor lasts as long as this descriptor stays open.
    QDBusUnixFileDescriptor inhibitor_;
};

} // namespace zorvanta::platform
