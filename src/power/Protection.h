#pragma once

#include "PowerFailPolicy.h"

#include <QString>
#include <optional>

namespace zorvanta::power {

// Where the readings of the UPS come from, as far as protection goes.
enum class UpsSource {
    None,    // no UPS found
    Local,   // a USB or serial UPS of this machine
    Remote,  // a UPS shared by another machine's NUT server, its primary
    Service, // the service on this machine, which owns the UPS and takes the action
};

// Everything that decides whether this machine survives a power failure cleanly.
struct ProtectionInput {
    bool MonitoringActive = false;
    UpsSource Source = UpsSource::None;
    bool Answering = true;
    PowerFailAction Action = PowerFailAction::Shutdown;
    // The triggers of the sequence: the delay after the power failure, and the battery falling
    // below the minimum voltage (also "battery low" of a remote UPS).
    bool DelayAction = true;
    int DelaySeconds = 600;
    bool VoltageAction = false;
    QString MinimumVoltage; // as the window shows it, "11.0"
    // And the estimated runtime falling below so many minutes (only while an estimate exists).
    bool RuntimeAction = false;
    int MinimumRuntimeMinutes = 5;
    // The system's answer for the chosen action ("yes", "challenge", "no", "na", or why it
    // could not be asked); empty while it has not been asked.
    QString SystemAnswer;
};

struct ProtectionState {
    bool Protected = false;
    QString Text;

    bool operator==(const ProtectionState&) const = default;
};

// The name of an action as the window and the texts give it: "Shutdown", "Sleep",
// "Hibernate", "Nothing".
QString ActionName(PowerFailAction action);

// "10 min", "45 s", "1 min 30 s".
QString DelayText(int seconds);

// What the power-fail settings do, whatever the system allows: "Shutdown 10 min after a power
// failure or below 11.0 V", "Nothing", "Shutdown when nothing starts it".
QString PowerFailPolicyText(const ProtectionInput& input);

// One state for the window's banner, the tray, the status page and the log, with the sentence
// that says why: "Protected: Shutdown 10 min after a power failure", "Not protected: the system
// does not allow Shutdown (challenge)".
ProtectionState EvaluateProtection(const ProtectionInput& input);

} // namespace zorvanta::power
