#pragma once

#include "PowerManagement.h"

#include <mutex>

namespace zorvanta::platform {

struct SimPowerAnswers {
    bool available = true;
    bool suspendAllowed = true;
    bool hibernateAllowed = true;
    bool shutdownAllowed = true;
    // Allowed actions are refused all the same when asked for, as polkit may do.
    bool refuseRequests = false;
};

// Power answers chosen by whoever runs the program without a real power service (tests, the
// simulated setup). Like the real service, an unavailable one answers every query with false.
// The actions are only counted; a request for an action that is not allowed is refused.
// An action not allowed is answered "no"; with no power service, every answer says so.
class SimPowerManagement final : public PowerManagement {
    Q_OBJECT

public:
    explicit SimPowerManagement(SimPowerAnswers answers = {});

    // May be called from any thread; later queries see the new answers.
    void setAnswers(const SimPowerAnswers& answers);

    QString CanSuspend() override;
    QString CanHibernate() override;
    QString CanPowerOff() override;
    bool isAvailable() override;

    bool PowerOff(QString& error) override;
    bool Suspend(QString& error) override;
    bool Hibernate(QString& error) override;

    // Answered from the event loop, at once, as the answers say.
    void AskAllowed(PowerAction action, std::chrono::milliseconds limit,
                    PowerCallDone done) override;
    void Request(PowerAction action, std::chrono::milliseconds limit, PowerCallDone done) override;

    bool TakeSleepDelay() override;
    void ReleaseSleepDelay() override;
    bool SleepDelayHeld() const override;

    // The requests taken so far.
    int powerOffCount() const;
    int suspendCount() const;
    int hibernateCount() const;

    // Plays the system's notice that the machine goes to sleep (true) or has woken (false).
    void simulatePrepareForSleep(bool suspending) { emit PrepareForSleep(suspending); }

private:
    SimPowerAnswers current() const;
    QString answer(bool allowed) const;
    // Counts a request the answers let through; otherwise gives the reason it was refused.
    bool take(bool allowed, int& count, QString& error);

    mutable std::mutex mutex_;
    SimPowerAnswers answers_;
    int powerOffCount_ = 0;
    int suspendCount_ = 0;
    int hibernateCount_ = 0;
    bool sleepDelayHeld_ = false;
};

} // namespace zorvanta::platform
