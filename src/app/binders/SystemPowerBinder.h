#pragma once

#include "PowerManagement.h"
#include "UpsState.h"

#include <QObject>
#include <QString>
#include <functional>
#include <vector>

class QTimer;

namespace zorvanta::platform {
class ProcessRunner;
} // namespace zorvanta::platform

namespace zorvanta::app {

class TMainForm;

// Stops the polling thread (at once, or once the evaluation in progress has returned; a
// thread that does not end within its limit is left behind with a log line) and then runs
// the given step.
using PollingStopper = std::function<void(std::function<void()> afterStop)>;

struct SystemPowerServices {
    platform::PowerManagement& power;
    platform::ProcessRunner& processes;
    monitoring::SharedUpsState& state;
    // The report timers, stopped when the computer goes to sleep.
    QTimer& smtpReports;
    QTimer& lanReports;
    PollingStopper stopPolling;
    // Starts the polling thread again after a shutdown that the system refused.
    std::function<void()> startPolling;
};

// Shutdown, suspend and hibernation of the computer, the user's external program, and the
// system's sleep notices, bound to the window's power controls. While the computer sleeps
// the data mutex is held, so the polling thread waits instead of talking to a UPS link that
// the sleep may have broken.
class SystemPowerBinder : public QObject {
    Q_OBJECT

public:
    // The event codes of the power broadcast as the log names them.
    static constexpr int kSuspendEvent = 0x0004;
    static constexpr int kResumeEvent = 0x0012;

    SystemPowerBinder(TMainForm& form, SystemPowerServices services, QObject* parent = nullptr);
    ~SystemPowerBinder() override;

    // Enables the six power controls from the system's answers, connects the buttons and the
    // sleep notices, and holds the system's sleep back until the notice has been served
    // (call once at start-up).
    void Attach();

    // Stops polling and asks the system to power off, once the polling thread has stopped
    // (later, when a hand-off is being evaluated); a request the system refuses is logged with
    // its reason, and polling starts again.
    void ShutdownComputer();
    // A refusal is logged with its reason.
    void SuspendComputer();
    void HibernateComputer();
    platform::PowerManagement& Power() { return services_.power; }
    // Starts the program shown in ExL; ended runs once it has ended. False, with one log line,
    // when it cannot be started.
    bool StartExternalProgram(std::function<void()> ended);
    // The power-fail sequence's request, without blocking: a suspend or hibernation is logged
    // ("Suspend Mode", "Hibernate") and stops the report timers first. The reply is awaited
    // as long as the request may be under way.
    void RequestPower(platform::PowerAction action, platform::PowerCallDone done);
    // Stops the polling thread (bounded) and then runs afterStop; starts it again.
    void StopPolling(std::function<void()> afterStop) {
        services_.stopPolling(std::move(afterStop));
    }
    void StartPolling() { services_.startPolling(); }

    void ExSBClick();
    // The external program's full path, as the window keeps it.
    void SetExternalProgram(const QString& path);
    QString ExternalProgram() const;

    // A power broadcast: suspend (4) takes the data mutex and holds it, resume (18) gives it
    // back; every event is logged.
    void WMPowerBroadcast(int event);

    // The machine runs although the wake-up notice never came: as at a wake-up, the data
    // mutex is given back and the sleep delay taken again.
    void ResumeWithoutNotice() { PrepareForSleep(false); }

    // Gives up the data mutex held since a suspend, if any (shut-down).
    void ReleaseSuspendHold();
    // A report timer beyond the mail's and the LAN page's, stopped with them.
    void AddReportTimer(QTimer& timer) { extraReportTimers_.push_back(&timer); }
    bool SuspendHoldTaken() const { return suspendHold_; }

private:
    void PrepareForSleep(bool suspending);
    void stopReportTimers();
    std::vector<QTimer*> extraReportTimers_;
    void logRefusal(const QString& action, const QString& error);

    TMainForm& form_;
    SystemPowerServices services_;
    bool suspendHold_ = false;
};

} // namespace zorvanta::app
