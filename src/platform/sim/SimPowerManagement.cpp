#include "SimPowerManagement.h"

namespace zorvanta::platform {

SimPowerManagement::SimPowerManagement(SimPowerAnswers answers) : answers_(answers) {}

void SimPowerManagement::setAnswers(const SimPowerAnswers& answers) {
    const std::lock_guard lock(mutex_);
    answers_ = answers;
}

bool SimPowerManagement::IsPwrSuspendAllowed() {
    const SimPowerAnswers answers = current();
    return answers.available && answers.suspendAllowed;
}

bool SimPowerManagement::IsPwrHibernateAllowed() {
    const SimPowerAnswers answers = current();
    return answers.available && answers.hibernateAllowed;
}

bool SimPowerManagement::IsPwrShutdownAllowed() {
    const SimPowerAnswers answers = current();
    return answers.available && answers.shutdownAllowed;
}

bool SimPowerManagement::isAvailable() {
    return current().available;
}

SimPowerAnswers SimPowerManagement::current() {
    const std::lock_guard lock(mutex_);
    return answers_;
}

} // namespace zorvanta::platform
