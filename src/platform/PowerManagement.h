#pragma once

#include <QObject>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>

namespace zorvanta::platform {

enum class PowerAction { Suspend, Hibernate, PowerOff };

// How a call to the power service ended: its answer (the text of a question's answer, nothing
// for a request that was taken), an error reply with its reason, or no reply within its limit.
struct PowerCallOutcome {
    enum class Kind { Answered, Refused, NoAnswer };
    Kind kind = Kind::NoAnswer;
    QString text;
};
using PowerCallDone = std::function<void(const PowerCallOutcome&)>;

// What the system lets this user do to the machine, and the doing of it. Start-up enables the
// power controls from the answers. "Allowed" means allowed unattended, right now: an action
// that would need a password typed by someone in front of the screen counts as not allowed,
// because nobody is there when the UPS runs down.
class PowerManagement : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    // The answer that allows an action.
    static QString AllowedAnswer() { return QStringLiteral("yes"); }

    // What the system answers when asked whether the action may be taken now: AllowedAnswer(),
    // or its reason why not ("no", "challenge", "na", or why it could not be asked).
    virtual QString CanSuspend() = 0;
    virtual QString CanHibernate() = 0;
    virtual QString CanPowerOff() = 0;

    bool IsPwrSuspendAllowed() { return CanSuspend() == AllowedAnswer(); }
    bool IsPwrHibernateAllowed() { return CanHibernate() == AllowedAnswer(); }
    bool IsPwrShutdownAllowed() { return CanPowerOff() == AllowedAnswer(); }

    // False when the power service cannot be reached at all; every query then answers false.
    virtual bool isAvailable() = 0;

    // Ask the system to power off, suspend or hibernate now, without asking anyone for a
    // password. True when the request was taken; the system carries it out later. When it
    // was refused, error holds the system's reason.
    virtual bool PowerOff(QString& error) = 0;
    virtual bool Suspend(QString& error) = 0;
    virtual bool Hibernate(QString& error) = 0;

    // The same question and request without blocking: done runs later, once, on the calling
    // thread's event loop, at the latest when the limit has passed (then with NoAnswer).
    virtual void AskAllowed(PowerAction action, std::chrono::milliseconds limit,
                            PowerCallDone done) = 0;
    virtual void Request(PowerAction action, std::chrono::milliseconds limit,
                         PowerCallDone done) = 0;

    // Holds the system's going to sleep back until ReleaseSleepDelay (or the system's own
    // limit of a few seconds), so that PrepareForSleep(true) can be answered before the
    // machine stops. False when the system did not grant it. Taking it twice keeps one.
    virtual bool TakeSleepDelay() = 0;
    virtual void ReleaseSleepDelay() = 0;
    virtual bool SleepDelayHeld() const = 0;

signals:
    // The machine is about to suspend or hibernate (true), or has woken up again (false).
    void PrepareForSleep(bool suspending);
};

// The system's power service: logind on the system bus. Never blocks for more than a few
// seconds per call, also when there is no system bus.
std::unique_ptr<PowerManagement> createLogindPowerManagement();

} // namespace zorvanta::platform
