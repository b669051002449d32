#include "PowerFailPolicy.h"

namespace zorvanta::power {

std::chrono::milliseconds DelayTriggerInterval(int delaySeconds) {
    return std::chrono::seconds(delaySeconds);
}

std::string TwoDigits(int number) {
    std::string digits = std::to_string(number);
    if (number >= 0 && number < 10) {
        digits.insert(digits.begin(), '0');
    }
    return digits;
}

ActionPlan PlanActionSequence(const PowerFailSettings& settings) {
    ActionPlan plan;
    plan.runProgram = settings.runProgram;
    switch (settings.action) {
    case PowerFailAction::Suspend:
        plan.systemStep = ActionPlan::SystemStep::Suspend;
        break;
    case PowerFailAction::Hibernate:
        plan.systemStep = ActionPlan::SystemStep::Hibernate;
        break;
    case PowerFailAction::Shutdown:
        plan.systemStep = ActionPlan::SystemStep::Shutdown;
        break;
    case PowerFailAction::Nothing:
        break;
    }
    const bool sendsUpsCommand = plan.systemStep == ActionPlan::SystemStep::Hibernate ||
                                 plan.systemStep == ActionPlan::SystemStep::Shutdown;
    if (sendsUpsCommand && settings.upsShutdown) {
        plan.upsCommand =
            UpsShutdownCommand(settings.upsShutdownMinutes, settings.upsRestartMinutes);
    }
    return plan;
}

bool ActionSequenceGate::Enter() {
    if (running_) {
        deferred_ = true;
        return false;
    }
    running_ = true;
    return true;
}

bool ActionSequenceGate::Leave() {
    if (deferred_) {
        deferred_ = false;
        return true;
    }
    running_ = false;
    return false;
}

} // namespace zorvanta::power
