#include "ActionPermissionWatch.h"

#include "PowerManagement.h"

namespace zorvanta::app {

ActionPermissionWatch::ActionPermissionWatch(platform::PowerManagement& power,
                                             std::function<power::PowerFailAction()> chosenAction,
                                             std::chrono::milliseconds interval, QObject* parent)
    : QObject(parent), power_(power), chosenAction_(std::move(chosenAction)) {
    timer_.setInterval(interval);
    connect(&timer_, &QTimer::timeout, this, &ActionPermissionWatch::Check);
}

void ActionPermissionWatch::Start() {
    Check();
    timer_.start();
}

void ActionPermissionWatch::Check() {
    const power::PowerFailAction action = chosenAction_();
    QString answer;
    switch (action) {
    case power::PowerFailAction::Shutdown:
        answer = power_.CanPowerOff();
        break;
    case power::PowerFailAction::Suspend:
        answer = power_.CanSuspend();
        break;
    case power::PowerFailAction::Hibernate:
        answer = power_.CanHibernate();
        break;
    case power::PowerFailAction::Nothing:
        break;
    }
    if (asked_ && answer == answer_ && action == action_) {
        return;
    }
    asked_ = true;
    answer_ = answer;
    action_ = action;
    emit AnswerChanged();
}

} // namespace zorvanta::app
