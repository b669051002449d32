#pragma once

#include "ActionPermissionWatch.h"
#include "Protection.h"
#include "ReadingsSnapshot.h"
#include "UpsState.h"

#include <QObject>
#include <functional>

namespace zorvanta::app {

class TMainForm;

// The power-fail action the window's radio buttons choose.
power::PowerFailAction ChosenPowerFailAction(const TMainForm& form);

// Gathers what decides the protection (the link and whether the UPS answers, the power-fail
// settings of the window, the system's answer for the action, the service owning the UPS) and
// turns it into the one state that every reader shows.
class ProtectionBinder : public QObject {
    Q_OBJECT

public:
    ProtectionBinder(TMainForm& form, monitoring::SharedUpsState& state,
                     ActionPermissionWatch& permission, std::function<bool()> serviceOwnsUps,
                     QObject* parent = nullptr);

    // From now on a change of the power-fail settings or of the system's answer runs
    // `republish`, which publishes a snapshot anew (and so evaluates again).
    void Attach(std::function<void()> republish);

    // The state for the snapshot about to be published; Changed follows when it differs from
    // the one before.
    power::ProtectionState Evaluate(const monitoring::ReadingsSnapshot& snapshot);

    const power::ProtectionState& Current() const { return current_; }

    // What the window's power-fail settings do, for the snapshot's link.
    QString PolicyText(const monitoring::ReadingsSnapshot& snapshot) const;

signals:
    void Changed(const power::ProtectionState& state);

private:
    power::ProtectionInput input(const monitoring::ReadingsSnapshot& snapshot) const;

    TMainForm& form_;
    monitoring::SharedUpsState& state_;
    ActionPermissionWatch& permission_;
    std::function<bool()> serviceOwnsUps_;
    std::function<void()> republish_;
    power::ProtectionState current_;
    bool evaluated_ = false;
};

} // namespace zorvanta::app
