#pragma once

#include "PowerFailSequence.h"
#include "UpsCommandsBinder.h"
#include "UpsState.h"

#include <QObject>
#include <QTimer>
#include <array>
#include <chrono>
#include <deque>
#include <functional>

namespace zorvanta::platform {
struct PowerCallOutcome;
}

namespace zorvanta::app {

class SystemPowerBinder;
class TMainForm;

// Carries out what the power-fail sequence decides and tells it every outcome: the window's
// "Power Fail" group is its settings, one QTimer per timer of the sequence (DelayTimer among
// them), logind's calls without blocking, the external program, the UPS's commands under the
// data mutex, the forced shut-down of the systems that follow this one, and the polling.
// It decides nothing itself: every event goes to the sequence and its actions are done in
// their order. An event that comes while actions are still being done waits its turn.
class PowerFailBinder : public QObject {
    Q_OBJECT

public:
    // The sequence's clock: monotonic milliseconds; tests inject their own.
    using MonotonicClock = std::function<power::TimePoint()>;

    PowerFailBinder(TMainForm& form, SystemPowerBinder& systemPower,
                    monitoring::SharedUpsState& state, UpsExchange exchange,
                    QObject* parent = nullptr);

    // An evaluated status reply, or a poll without one (answering false).
    void ReplyEvaluated(const power::event::ReplyEvaluated& reply);
    // The user stopped monitoring: the silence of the UPS is no longer watched.
    void MonitoringStopped();
    // The program is closing (Exit, the end of the session, a termination signal).
    void CloseRequested();
    // The machine is about to sleep (true) or has woken up (false).
    void PrepareForSleep(bool suspending);

    // The tick of DelayTimer: the delay of the outage, or the 100 ms of a low battery, has run
    // out now.
    void DelayTimerTimer();
    const QTimer& DelayTimer() const { return timers_[0]; }
    power::PowerFailSequence::State SequenceState() const { return sequence_.CurrentState(); }

    // The forced shut-down of the systems watching the UPS through the NUT server: set, with
    // a step to run once none is left logged in, and lifted; and the page's wait for them.
    void SetForcedShutdownSteps(std::function<void(std::function<void()> allGone)> set,
                                std::function<void()> lift,
                                std::function<std::chrono::milliseconds()> wait);
    // A step that runs before the sequence acts: before the external program (with a plan of
    // the program alone), and before the UPS command and the power request (with their plan).
    void SetBeforeAction(std::function<void(const power::ActionPlan&)> step) {
        beforeAction_ = std::move(step);
    }
    void SetClock(MonotonicClock clock) { clock_ = std::move(clock); }

private:
    power::SequenceSettings readSettings() const;
    void feed(power::SequenceEvent event);
    void drain();
    void carryOut();
    void perform(const power::SequenceAction& action);
    // The one place the UPS is told to switch its output off.
    void sendUpsShutdown(const std::string& command);
    void sendUpsCancel();
    void outcome(int call, const platform::PowerCallOutcome& outcome);
    // A power-off lets the window close, as the end of the session will ask; the machine that
    // stays on after all gets it back as it was.
    void followCloseAllowed();

    TMainForm& form_;
    SystemPowerBinder& systemPower_;
    monitoring::SharedUpsState& state_;
    UpsExchange exchange_;
    power::PowerFailSequence sequence_;
    std::array<QTimer, power::kSequenceTimerCount> timers_;
    std::deque<power::SequenceEvent> events_;
    std::deque<power::SequenceAction> actions_;
    bool busy_ = false;
    // The actions wait for the polling thread to stop.
    bool paused_ = false;
    // Counts the programs started: the end of one left running at its limit is not the next's.
    int programRun_ = 0;
    bool closeAllowedBefore_ = false;
    bool closeAllowedBySequence_ = false;
    MonotonicClock clock_;
    std::function<void(std::function<void()>)> setForcedShutdown_;
    std::function<void()> liftForcedShutdown_;
    std::function<std::chrono::milliseconds()> secondariesWait_;
    std::function<void(const power::ActionPlan&)> beforeAction_;
};

} // namespace zorvanta::app
