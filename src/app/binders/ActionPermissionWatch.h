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
// would refuse shows long before the battery runs low. It never carries anything out; the
// power-fail sequence asks again for itself when it acts.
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
    // Asks now; AnswerChanged follows when the answer or the action differs from before.
    void Check();

    // The system's answer for the action last asked about ("yes", "challenge", ...); empty
    // before the first question, and for "Nothing", which needs no permission.
    const QString& Answer() const { return answer_; }
    power::PowerFailAction AskedAction() const { return action_; }

signals:
    void AnswerChanged();

private:
    platform::PowerManagement& power_;
    std::function<power::PowerFailAction()> chosenAction_;
    QTimer timer_;
    QString answer_;
    power::PowerFailAction action_ = power::PowerFailAction::Nothing;
    bool asked_ = false;
};

} // namespace zorvanta::app
