#pragma once

#include "PowerFailPolicy.h"
#include "UpsCommandsBinder.h"
#include "UpsState.h"

#include <QObject>
#include <QTimer>
#include <functional>

namespace zorvanta::app {

class SystemPowerBinder;
class TMainForm;

// The power-fail policy on the window: the one-shot DelayTimer armed by the evaluation (the
// delay at the start of an outage, 100 ms when the battery runs low), and the action
// sequence it runs from the "Power Fail" group's controls.
//
// A sequence stops at its next step, without a UPS command or a system action, once the
// program is closing, the mains has come back, or the machine has slept meanwhile. Before it
// powers the machine down it asks the system whether the action is allowed; when it is not,
// neither the systems watching the UPS nor the UPS are told anything. A sequence whose action
// was not allowed or refused is not run again for the same outage: the low-battery replies
// that follow would only repeat it. The next outage arms the policy as before.
class PowerFailBinder : public QObject {
    Q_OBJECT

public:
    PowerFailBinder(TMainForm& form, SystemPowerBinder& systemPower,
                    monitoring::SharedUpsState& state, UpsExchange exchange,
                    QObject* parent = nullptr);

    void ArmDelayAction();
    void TriggerVoltageAction();
    void CancelPowerFailAction();

    // The machine is about to sleep (true) or has woken up (false). Going to sleep drops a
    // pending or deferred trigger, and none is taken until the wake-up: readings from before
    // a sleep do not act after it.
    void PrepareForSleep(bool suspending);

    // The tick: runs the action sequence. A tick while a sequence waits for its external
    // program runs its own sequence once that one has ended, not inside it.
    void DelayTimerTimer();

    const QTimer& DelayTimer() const { return DelayTimer_; }

    // A step that runs when the sequence is about to power the machine off or hibernate it,
    // after the external program and before the UPS command (the NUT server's forced
    // shutdown of the systems watching the UPS). It may wait with the event loop running.
    void SetBeforePowerDown(std::function<void()> step) { beforePowerDown_ = std::move(step); }
    // Runs when a sequence that ran the step before powering down ends without the machine
    // powering down (the NUT server's forced shutdown is lifted).
    void SetPowerDownCalledOff(std::function<void()> step) {
        powerDownCalledOff_ = std::move(step);
    }
    // A step that runs before the sequence acts: before the external program (with a plan of
    // the program alone), and before the UPS command and the system step (with their plan).
    void SetBeforeAction(std::function<void(const power::ActionPlan&)> step) {
        beforeAction_ = std::move(step);
    }

private:
    power::PowerFailSettings readSettings() const;
    void runSequence();
    // This machine powers off, or the program closes.
    bool goingDown() const;
    // Whether the running sequence must stop before its next step.
    bool mustStop() const;
    // The machine stays on after the step before powering down: the UPS is told to keep its
    // output on when it was told to switch it off, and the forced shutdown is lifted.
    void callOffPowerDown(bool upsCommandSent);
    // The machine is about to sleep: nothing taken before may act after the wake-up.
    void dropTriggers();
    // The action was not allowed or refused: the machine stays on through this outage.
    void giveUpForThisOutage();

    TMainForm& form_;
    SystemPowerBinder& systemPower_;
    monitoring::SharedUpsState& state_;
    UpsExchange exchange_;
    QTimer DelayTimer_;
    power::ActionSequenceGate sequence_;
    std::function<void()> beforePowerDown_;
    std::function<void()> powerDownCalledOff_;
    bool asleep_ = false;
    // The mains came back, or the machine slept, while the sequence ran.
    bool sequenceOvertaken_ = false;
    // A sequence of this outage ended with the action not allowed or refused.
    bool outageGivenUp_ = false;
    std::function<void(const power::ActionPlan&)> beforeAction_;
};

} // namespace zorvanta::app
