#pragma once

#include "UpsCommands.h"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace zorvanta::power {

// What the computer does at the end of the power-fail sequence; the numbers are the stored
// values of the "Action" setting.
enum class PowerFailAction { Shutdown = 1, Suspend = 2, Hibernate = 3, Nothing = 4 };

// The voltage trigger fires this long after the evaluation that found the battery too low.
inline constexpr std::chrono::milliseconds kVoltageTriggerDelay{100};

// The interval the delay trigger arms for a delay of whole seconds.
std::chrono::milliseconds DelayTriggerInterval(int delaySeconds);

// A number from 0 to 99 as two decimal digits, with a leading zero below 10.
std::string TwoDigits(int number);

// Calls off a shutdown the UPS is counting down to: "C", CR.
inline constexpr std::string_view kUpsCancelShutdownCommand = "C\r";

struct PowerFailSettings {
    bool runProgram = false;
    PowerFailAction action = PowerFailAction::Shutdown;
    bool upsShutdown = false;
    int upsShutdownMinutes = 5;
    // The UPS switches its output on again this many minutes after it went off.
    std::optional<int> upsRestartMinutes;
};

// The steps of one power-fail sequence, in the order they run.
struct ActionPlan {
    enum class SystemStep { None, Suspend, Hibernate, Shutdown };

    bool runProgram = false;
    // The command to send to the UPS before the system step, if any.
    std::optional<std::string> upsCommand;
    SystemStep systemStep = SystemStep::None;

    bool operator==(const ActionPlan&) const = default;
};

// The program first when chosen; the UPS command only ahead of a shutdown or hibernation
// (a suspended computer wakes on mains again, with its UPS still on); then the system step.
ActionPlan PlanActionSequence(const PowerFailSettings& settings);

// Keeps power-fail sequences from nesting. A sequence waits for the external program while
// the event loop runs, so a trigger can fire inside it: that trigger is remembered and runs
// once after the running sequence has ended, however often it fired meanwhile.
class ActionSequenceGate {
public:
    // A trigger fired: true when the sequence may run now; false when one is running (the
    // trigger is deferred).
    bool Enter();
    // The running sequence has ended: true when a deferred trigger must run now (Enter()
    // is then implied: the gate stays closed for that run).
    bool Leave();
    // Power came back: a deferred trigger is dropped, as a pending one would be.
    void DropDeferred() { deferred_ = false; }

    bool Running() const { return running_; }
    bool Deferred() const { return deferred_; }

private:
    bool running_ = false;
    bool deferred_ = false;
};

} // namespace zorvanta::power
