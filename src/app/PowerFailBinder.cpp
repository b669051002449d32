/*
 * Turns a power failure into actions: a one-shot timer is armed, brought forward or cancelled from
 * outside, and its tick runs the external program, the UPS command and the system step chosen in
 * the window. Ticks pass through sequence_, so that one run goes at a time and a tick that comes
 * meanwhile is deferred. The settings are read from the controls during each run, so no copy has
 * to be kept in step.
 */
#include "PowerFailBinder.h"

#include "MainForm.h"
#include "SystemPowerBinder.h"
#include "UpDown.h"

#include <QCheckBox>
#include <QRadioButton>
#include <mutex>

namespace zorvanta::app {

PowerFailBinder::PowerFailBinder(TMainForm& form, SystemPowerBinder& systemPower,
                                 monitoring::SharedUpsState& state, UpsExchange exchange,
                                 QObject* parent)
    : QObject(parent), form_(form), systemPower_(systemPower), state_(state),
      exchange_(std::move(exchange)) {
    DelayTimer_.setSingleShot(true);
    connect(&DelayTimer_, &QTimer::timeout, this, &PowerFailBinder::DelayTimerTimer);
}

// With DelayCB unchecked nothing is armed, and a timer already running goes on. With it checked, a
// second call starts the delay over.
void PowerFailBinder::ArmDelayAction() {
    if (form_.DelayCB->isChecked()) {
        DelayTimer_.setInterval(power::DelayTriggerInterval(form_.DelayUD->position()));
        DelayTimer_.start();
    }
}

// Replaces a delay that is still pending, and acts even with DelayCB unchecked.
void PowerFailBinder::TriggerVoltageAction() {
    DelayTimer_.stop();
    DelayTimer_.setInterval(power::kVoltageTriggerDelay);
    DelayTimer_.start();
}

// Drops the pending tick and a deferred run; a sequence that is already running goes on.
void PowerFailBinder::CancelPowerFailAction() {
    DelayTimer_.stop();
    sequence_.DropDeferred();
}

void PowerFailBinder::DelayTimerTimer() {
    DelayTimer_.stop();
    // The last poll, evaluated while the polling thread stopped, may have pulled the trigger
    // again; the machine is going down already.
    if (systemPower_.ShutdownUnderWay() || !sequence_.Enter()) {
        return;
    }
    do {
        runSequence();
        // A deferred run would act again on a machine that is already going down, so it is dropped
        // before Leave is asked whether one is due.
        if (systemPower_.ShutdownUnderWay()) {
            sequence_.DropDeferred();
        }
    } while (sequence_.Leave());
}

power::PowerFailSettings PowerFailBinder::readSettings() const {
    power::PowerFailSettings settings;
    settings.runProgram = form_.ExCB->isChecked();
    if (form_.SleepRB->isChecked()) {
        settings.action = power::PowerFailAction::Suspend;
    } else if (form_.HibernateRB->isChecked()) {
        settings.action = power::PowerFailAction::Hibernate;
    } else if (form_.ShutdownRB->isChecked()) {
        settings.action = power::PowerFailAction::Shutdown;
    } else {
        settings.action = power::PowerFailAction::Nothing;
    }
    settings.upsShutdown = form_.UPSShutdownCB->isChecked();
    settings.upsShutdownMinutes = form_.UPSShutdownUD->position();
    return settings;
}

void PowerFailBinder::runSequence() {
    const power::ActionPlan plan = power::PlanActionSequence(readSettings());
    // Only runProgram is taken from this first plan. The UPS command and the system step come from
    // the second one, whose own runProgram is ignored, so the program runs once per sequence.
    if (plan.runProgram) {
        if (beforeAction_) {
            beforeAction_(
                power::ActionPlan{true, std::nullopt, power::ActionPlan::SystemStep::None});
        }
        systemPower_.RunExternalProgram();
    }
    // The settings are read again after the wait: the user may have changed them meanwhile.
    const power::ActionPlan afterProgram = power::PlanActionSequence(readSettings());
    // Suspend is left out, so beforePowerDown_ does not run for it.
    const bool powersDown = afterProgram.systemStep == power::ActionPlan::SystemStep::Shutdown ||
                            afterProgram.systemStep == power::ActionPlan::SystemStep::Hibernate;
    if (powersDown && beforePowerDown_) {
        beforePowerDown_();
    }
    if (beforeAction_ && (afterProgram.upsCommand ||
                          afterProgram.systemStep != power::ActionPlan::SystemStep::None)) {
        beforeAction_(afterProgram);
    }
    // The mutex covers only the exchange and is released before the system step.
    if (afterProgram.upsCommand) {
        // The reply does not matter: the computer goes down either way.
        const std::lock_guard lock(state_.DataZRVTMutex);
        exchange_(*afterProgram.upsCommand);
    }
    switch (afterProgram.systemStep) {
    case power::ActionPlan::SystemStep::Suspend:
        systemPower_.SuspendComputer();
        break;
    case power::ActionPlan::SystemStep::Hibernate:
        systemPower_.HibernateComputer();
        break;
    case power::ActionPlan::SystemStep::Shutdown:
        systemPower_.ShutdownComputer();
        break;
    case power::ActionPlan::SystemStep::None:
        break;
    }
}

} // namespace zorvanta::app
