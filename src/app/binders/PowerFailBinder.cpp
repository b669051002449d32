#include "PowerFailBinder.h"

#include "MainForm.h"
#include "PowerManagement.h"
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
    connect(&systemPower_.Power(), &platform::PowerManagement::PrepareForSleep, this,
            &PowerFailBinder::PrepareForSleep);
}

void PowerFailBinder::ArmDelayAction() {
    // A new outage: what was given up for the one before is tried again.
    outageGivenUp_ = false;
    if (!asleep_ && form_.DelayCB->isChecked()) {
        DelayTimer_.setInterval(power::DelayTriggerInterval(form_.DelayUD->position()));
        DelayTimer_.start();
    }
}

void PowerFailBinder::TriggerVoltageAction() {
    if (asleep_ || outageGivenUp_) {
        return;
    }
    DelayTimer_.stop();
    DelayTimer_.setInterval(power::kVoltageTriggerDelay);
    DelayTimer_.start();
}

void PowerFailBinder::CancelPowerFailAction() {
    outageGivenUp_ = false;
    DelayTimer_.stop();
    sequence_.DropDeferred();
    sequenceOvertaken_ = true;
}

void PowerFailBinder::PrepareForSleep(bool suspending) {
    asleep_ = suspending;
    if (suspending) {
        dropTriggers();
        sequenceOvertaken_ = true;
    }
}

void PowerFailBinder::dropTriggers() {
    DelayTimer_.stop();
    sequence_.DropDeferred();
}

void PowerFailBinder::giveUpForThisOutage() {
    outageGivenUp_ = true;
    dropTriggers();
}

void PowerFailBinder::DelayTimerTimer() {
    DelayTimer_.stop();
    // The last poll, evaluated while the polling thread stopped, may have pulled the trigger
    // again; the machine is going down already, or the program is closing.
    if (asleep_ || goingDown() || !sequence_.Enter()) {
        return;
    }
    do {
        runSequence();
        if (goingDown()) {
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
    // A remote UPS belongs to its primary: this machine sends it no command.
    bool remote = false;
    {
        const std::lock_guard lock(state_.DataZRVTMutex);
        remote = state_.RemoteLinkActive;
    }
    settings.upsShutdown = form_.UPSShutdownCB->isChecked() && !remote;
    settings.upsShutdownMinutes = form_.UPSShutdownUD->position();
    if (form_.UPSRestartCB->isChecked()) {
        settings.upsRestartMinutes = form_.UPSRestartUD->position();
    }
    return settings;
}

void PowerFailBinder::runSequence() {
    sequenceOvertaken_ = false;
    const power::ActionPlan plan = power::PlanActionSequence(readSettings());
    if (plan.runProgram) {
        if (beforeAction_) {
            beforeAction_(
                power::ActionPlan{true, std::nullopt, power::ActionPlan::SystemStep::None});
        }
        systemPower_.RunExternalProgram();
        if (mustStop()) {
            return;
        }
    }
    // The settings are read again after the wait: the user may have changed them meanwhile.
    const power::ActionPlan afterProgram = power::PlanActionSequence(readSettings());
    using SystemStep = power::ActionPlan::SystemStep;
    const SystemStep step = afterProgram.systemStep;
    const bool powersDown = step == SystemStep::Shutdown || step == SystemStep::Hibernate;
    if (powersDown) {
        // Neither the other systems nor the UPS are told to go down for an action that
        // cannot follow.
        platform::PowerManagement& power = systemPower_.Power();
        const QString answer =
            step == SystemStep::Shutdown ? power.CanPowerOff() : power.CanHibernate();
        if (answer != platform::PowerManagement::AllowedAnswer()) {
            form_.AppendLogLine((step == SystemStep::Shutdown ? QStringLiteral("Shutdown")
                                                              : QStringLiteral("Hibernate")) +
                                QStringLiteral(" not allowed: ") + answer);
            giveUpForThisOutage();
            return;
        }
        if (beforePowerDown_) {
            beforePowerDown_();
        }
        if (mustStop()) {
            callOffPowerDown(false);
            return;
        }
    }
    if (beforeAction_ && (afterProgram.upsCommand || step != SystemStep::None)) {
        beforeAction_(afterProgram);
    }
    const bool upsCommandSent = afterProgram.upsCommand.has_value();
    if (upsCommandSent) {
        // The reply does not matter: the computer goes down either way.
        const std::lock_guard lock(state_.DataZRVTMutex);
        exchange_(*afterProgram.upsCommand);
    }
    switch (step) {
    case SystemStep::Suspend:
        if (systemPower_.SuspendComputer()) {
            dropTriggers();
        } else {
            giveUpForThisOutage();
        }
        break;
    case SystemStep::Hibernate:
        if (systemPower_.HibernateComputer()) {
            // The request returns before the machine sleeps; what fired meanwhile is stale
            // once it wakes up.
            dropTriggers();
        } else {
            callOffPowerDown(upsCommandSent);
            giveUpForThisOutage();
        }
        break;
    case SystemStep::Shutdown:
        systemPower_.ShutdownComputer([this, upsCommandSent](bool taken) {
            if (!taken) {
                callOffPowerDown(upsCommandSent);
                giveUpForThisOutage();
            }
        });
        break;
    case SystemStep::None:
        break;
    }
}

bool PowerFailBinder::goingDown() const {
    return systemPower_.ShutdownUnderWay() || form_.CloseAllowed;
}

bool PowerFailBinder::mustStop() const {
    return sequenceOvertaken_ || goingDown();
}

void PowerFailBinder::callOffPowerDown(bool upsCommandSent) {
    if (upsCommandSent) {
        const std::lock_guard lock(state_.DataZRVTMutex);
        exchange_(power::kUpsCancelShutdownCommand);
    }
    if (powerDownCalledOff_) {
        powerDownCalledOff_();
    }
}

} // namespace zorvanta::app
