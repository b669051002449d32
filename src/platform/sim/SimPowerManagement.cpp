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

bool SimPowerManagement::PowerOff() {
    const std::lock_guard lock(mutex_);
    if (!answers_.available || !answers_.shutdownAllowed) {
        return false;
    }
    ++powerOffCount_;
    return true;
}

bool SimPowerManagement::Suspend() {
    const std::lock_guard lock(mutex_);
    if (!answers_.available || !answers_.suspendAllowed) {
        return false;
    }
    ++suspendCount_;
    return true;
}

bool SimPowerManagement::Hibernate() {
    const std::lock_guard lock(mutex_);
    if (!answers_.available || !answers_.hibernateAllowed) {
        return false;
    }
    ++hibernateCount_;
    return true;
}

bool SimPowerManagement::TakeSleepDelay() {
    const std::lock_guard lock(mutex_);
    sleepDelayHeld_ = answers_.available;
    return sleepDelayHeld_;
}

void SimPowerManagement::ReleaseSleepDelay() {
    const std::lock_guard lock(mutex_);
    sleepDelayHeld_ = false;
}

bool SimPowerManagement::SleepDelayHeld() const {
    const std::lock_guard lock(mutex_);
    return sleepDelayHeld_;
}

int SimPowerManagement::powerOffCount() const {
    const std::lock_guard lock(mutex_);
    return powerOffCount_;
}

int SimPowerManagement::suspendCount() const {
    const std::lock_guard lock(mutex_);
    return suspendCount_;
}

int SimPowerManagement::hibernateCount() const {
    const std::lock_guard lock(mutex_);
    return hibernateCount_;
}

SimPowerAnswers SimPowerManagement::current() const {
    const std::lock_guard lock(mutex_);
    return answers_;
}

} // namespace zorvanta::platform
