#pragma once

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

// The UPS's shutdown command: "S", the minutes as two digits, CR. The UPS switches its output
// off that many minutes later.
std::string UpsShutdownCommand(int minutes);

// Calls off a shutdown the UPS is counting down to: "C", CR.
inline constexpr std::string_view kUpsCancelShutdownCommand = "C\r";

// The steps of one power-fail sequence, in the order they run.
struct ActionPlan {
    enum class SystemStep { None, Suspend, Hibernate, Shutdown };

    bool runProgram = false;
    // The command to send to the UPS before the system step, if any.
    std::optional<std::string> upsCommand;
    SystemStep systemStep = SystemStep::None;

    bool operator==(const ActionPlan&) const = default;
};

} // namespace zorvanta::power
