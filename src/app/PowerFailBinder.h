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
class PowerFailBinder : public QObject {
    Q_OBJECT

public:
    PowerFailBinder(TMainForm& form, SystemPowerBinder& systemPower,
                    monitoring::SharedUpsState& state, UpsExchange exchange,
                    QObject* parent = nullptr);

    void ArmDelayAction();
    void TriggerVoltageAction();
    void CancelPowerFailAction();

    // The tick: runs the action sequence. A tick while a sequence waits for its external
    // program runs its own sequence once that one has ended, not inside it.
    void DelayTimerTimer();

    const QTimer& DelayTimer() const { return DelayTimer_; }

    // A step that runs when the sequence is about to power the machine off or hibernate it,
    // after the external program and before the UPS command (the NUT server's forced
    // shutdown of the systems watching the UPS). It may wait with the event loop running.
    void SetBeforePowerDown(std::function<void()> step) { beforePowerDown_ = std::move(step); }
    // A step that runs before the sequence acts: before the external program (with a plan of
    // the program alone), and before the UPS command and the system step (with their plan).
    void SetBeforeAction(std::function<void(const power::ActionPlan&)> step) {
        beforeAction_ = std::move(step);
    }

private:
    power::PowerFailSettings readSettings() const;
    void runSequence();

    TMainForm& form_;
    SystemPowerBinder& systemPower_;
    monitoring::SharedUpsState& state_;
    UpsExchange exchange_;
    QTimer DelayTimer_;
    power::ActionSequenceGate sequence_;
    std::function<void()> beforePowerDown_;
    std::function<void(const power::ActionPlan&)> beforeAction_;
};

} // namespace zorvanta::app
