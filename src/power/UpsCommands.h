#pragma once

#include <QString>
#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace zorvanta::power {

// A command that the UPS either takes silently or rejects by echoing it.
struct UpsCommand {
    // What is sent, CR included.
    std::string text;
    // The start of a reply that is the echo, i.e. the rejection.
    std::string echoLetters;
    // How the status bar names the command when the UPS rejects it.
    QString name;
};

enum class UpsCommandKind { ToggleBeeper, Test10Seconds, TestUntilLow, CancelTest };

// The fixed commands of the toolbar.
UpsCommand FixedUpsCommand(UpsCommandKind kind);

inline constexpr int kTestMinutesMinimum = 1;
inline constexpr int kTestMinutesMaximum = 99;

// The instant command of a NUT server that stands for a toolbar command when the UPS is a
// remote one: "beeper.toggle", "test.battery.start.quick", "test.battery.start.deep",
// "test.battery.stop"; the timed test is the server's plain "test.battery.start".
QString NutInstantCommand(UpsCommandKind kind);
inline constexpr const char* kNutTimedTestCommand = "test.battery.start";

// The battery test for a number of minutes: "T", two digits, CR; nothing outside 1 to 99.
std::optional<UpsCommand> TimedTestCommand(int minutes);

inline constexpr int kRestoreMinutesMinimum = 1;
inline constexpr int kRestoreMinutesMaximum = 9999;

// The UPS's shutdown command: "S", the minutes as two digits, CR; the UPS switches its output
// off that many minutes later. With restore minutes it is "S<nn>R<mmmm>", CR: the output comes
// on again that many minutes after it went off, whether the mains came back meanwhile or not,
// so that a machine that powers on at AC restore always comes back. Restore minutes outside
// 1 to 9999 are brought into that range.
std::string UpsShutdownCommand(int minutes, std::optional<int> restoreMinutes = std::nullopt);

// Whether the reply starts with the command's echo letters, case and all; a reply shorter
// than the letters (an empty one too) is no echo.
bool IsEchoOf(std::string_view reply, const UpsCommand& command);

// The status bar text for a rejected command: the name in double quotes, then
// " command not supported!".
QString NotSupportedText(const UpsCommand& command);

} // namespace zorvanta::power
