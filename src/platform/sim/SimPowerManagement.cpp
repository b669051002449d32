/*
 * Answers power queries and requests from a replaceable set of answers, without touching the
 * machine's real power state. Queries work on a copy that current() takes under the mutex, while
 * requests hold the mutex through take(), so that the check and the count are one step. The
 * callback forms run the same synchronous methods at a later turn of the event loop and hand the
 * outcome to the callback.
 */
#include "SimPowerManagement.h"

#include <QTimer>

namespace zorvanta::platform {

SimPowerManagement::SimPowerManagement(SimPowerAnswers answers) : answers_(answers) {}

void SimPowerManagement::setAnswers(const SimPowerAnswers& answers) {
    const std::lock_guard lock(mutex_);
    answers_ = answers;
}

QString SimPowerManagement::CanSuspend() {
    return answer(current().suspendAllowed);
}

QString SimPowerManagement::CanHibernate() {
    return answer(current().hibernateAllowed);
}

QString SimPowerManagement::CanPowerOff() {
    return answer(current().shutdownAllowed);
}

bool SimPowerManagement::isAvailable() {
    return current().available;
}

bool SimPowerManagement::PowerOff(QString& error) {
    const std::lock_guard lock(mutex_);
    return take(answers_.shutdownAllowed, powerOffCount_, error);
}

bool SimPowerManagement::Suspend(QString& error) {
    const std::lock_guard lock(mutex_);
    return take(answers_.suspendAllowed, suspendCount_, error);
}

bool SimPowerManagement::Hibernate(QString& error) {
    const std::lock_guard lock(mutex_);
    return take(answers_.hibernateAllowed, hibernateCount_, error);
}

void SimPowerManagement::AskAllowed(PowerAction action, std::chrono::milliseconds /*limit*/,
                                    PowerCallDone done) {
    // The timer has this object as its context, so a call still pending when the object is
    // destroyed is dropped and done never runs.
    QTimer::singleShot(0, this, [this, action, done = std::move(done)] {
        const QString text = action == PowerAction::Suspend     ? CanSuspend()
                             : action == PowerAction::Hibernate ? CanHibernate()
                                                                : CanPowerOff();
        done(PowerCallOutcome{PowerCallOutcome::Kind::Answered, text});
    });
}

void SimPowerManagement::Request(PowerAction action, std::chrono::milliseconds /*limit*/,
                                 PowerCallDone done) {
    QTimer::singleShot(0, this, [this, action, done = std::move(done)] {
        QString error;
        const bool taken = action == PowerAction::Suspend     ? Suspend(error)
                           : action == PowerAction::Hibernate ? Hibernate(error)
                                                              : PowerOff(error);
        // The mutex is free again by now, so done may call back into this object.
        done(taken ? PowerCallOutcome{PowerCallOutcome::Kind::Answered, {}}
                   : PowerCallOutcome{PowerCallOutcome::Kind::Refused, error});
    });
}

bool SimPowerManagement::TakeSleepDelay() {
    const std::lock_guard lock(mutex_);
    // With the service unavailable this also clears a delay taken earlier.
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

// Locks through current(), so it must not be called with mutex_ held: the mutex is not recursive.
QString SimPowerManagement::answer(bool allowed) const {
    if (!current().available) {
        return QStringLiteral("no power service");
    }
    return allowed ? AllowedAnswer() : QStringLiteral("no");
}

// The caller holds mutex_, which also guards the counter passed as count. On success error is left
// as it was.
bool SimPowerManagement::take(bool allowed, int& count, QString& error) {
    if (!answers_.available) {
        error = QStringLiteral("no power service");
    } else if (!allowed || answers_.refuseRequests) {
        // Reached for an allowed action too when refuseRequests is set: CanSuspend() then still
        // gives AllowedAnswer() while Suspend() fails.
        error = QStringLiteral("Access denied");
    } else {
        ++count;
        return true;
    }
    return false;
}

} // namespace zorvanta::platform
