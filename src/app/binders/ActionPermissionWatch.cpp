/*
 * Keeps the last answer about the chosen power action together with the action it belongs to. The
 * timer and direct calls both run Check, which numbers the question and returns; the reply comes
 * back through a callback into answered, which stores it and signals only a change. Until a reply
 * arrives, the previous answer stays in view.
 */
#include "ActionPermissionWatch.h"

#include "PowerFailSequence.h"
#include "PowerManagement.h"

#include <QPointer>

namespace zorvanta::app {

namespace {

platform::PowerAction platformAction(power::PowerFailAction action) {
    switch (action) {
    case power::PowerFailAction::Suspend:
        return platform::PowerAction::Suspend;
    case power::PowerFailAction::Hibernate:
        return platform::PowerAction::Hibernate;
    case power::PowerFailAction::Shutdown:
    case power::PowerFailAction::Nothing:
        break;
    }
    return platform::PowerAction::PowerOff;
}

} // namespace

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
    // The number rises before "Nothing" is handled, so that choice outdates a pending question
    // too: with question 4 open, this makes it 5 and the reply to 4 is dropped.
    const int question = ++question_;
    if (action == power::PowerFailAction::Nothing) {
        answered(action, QString());
        return;
    }
    // The power service outlives this watch.
    const QPointer<ActionPermissionWatch> self(this);
    power_.AskAllowed(platformAction(action), power::kLogindCallLimit,
                      [self, question, action](const platform::PowerCallOutcome& outcome) {
                          ActionPermissionWatch* watch = self.data();
                          if (watch != nullptr && question == watch->question_) {
                              watch->answered(action, outcome.text);
                          }
                      });
}

void ActionPermissionWatch::answered(power::PowerFailAction action, const QString& answer) {
    // Without asked_, a first answer of "Nothing" with empty text would equal the initial fields
    // and never be signalled.
    if (asked_ && answer == answer_ && action == action_) {
        return;
    }
    asked_ = true;
    answer_ = answer;
    action_ = action;
    emit AnswerChanged();
}

} // namespace zorvanta::app
