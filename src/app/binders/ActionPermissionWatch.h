#pragma once

#include "PowerFailPolicy.h"

#include <QObject>
#include <QString>
#include <QTimer>
#include <chrono>
#include <functional>

namespace zorvanta::platform {
class PowerManagement;
}

namespace zorvanta::app {

// Asks the system, read-only, whether it allows the chosen power-fail action unattended: at
// start, whenever the action changes and every few minutes, so that a shutdown the system
// would refuse shows long before the battery runs low. The question does not wait for its
// reply, so a system service that hangs does not hold up the window. It never carries
// anything out; the power-fail sequence asks again for itself when it acts.
class ActionPermissionWatch : public QObject {
    Q_OBJECT

public:
    static constexpr std::chrono::minutes kDefaultInterval{5};

    ActionPermissionWatch(platform::PowerManagement& power,
                          std::function<power::PowerFailAction()> chosenAction,
                          std::chrono::milliseconds interval = kDefaultInterval,
                          QObject* parent = nullptr);

    // Asks now and then every interval.
    void Start();
    // Asks now; AnswerChanged follows the reply when the answer or the action differs from
    // before. A reply to an earlier question that comes after a later one was asked is dropped.
    void Check();

    // The system's answer for the action last answered about ("yes", "challenge", ..., or the
    // reason the question failed); empty before the first reply, and for "Nothing", which
    // needs no permission.
    const QString& Answer() const { return answer_; }
    power::PowerFailAction AskedAction() const { return action_; }

signals:
    void AnswerChanged();

private:
    void answered(power::PowerFailAction action, const QString& answer);

    platform::PowerManagement& power_;
    std::function<power::PowerFailAction()> chosenAction_;
    QTimer timer_;
    QString answer_;
    power::PowerFailAction action_ = power::PowerFailAction::Nothing;
    bool asked_ = false;
    // Counts the questions, so that only the reply to the latest one counts.
    int question_ = 0;
};

} // namespace zorvanta::app
