/*
 * Builds the text commands sent to a UPS and recognises a rejected one. A command carries its wire
 * text, which ends in CR, together with the letters its echo would begin with, so a reply can be
 * checked against the very command that was sent. Toolbar commands also map to NUT instant command
 * names for a remote UPS.
 */
#include "UpsCommands.h"

#include "PowerFailPolicy.h"

#include <algorithm>
#include <cstdio>

namespace zorvanta::power {

UpsCommand FixedUpsCommand(UpsCommandKind kind) {
    switch (kind) {
    case UpsCommandKind::ToggleBeeper:
        return {"Q\r", "Q", QStringLiteral("Toggle the UPS beeper")};
    case UpsCommandKind::Test10Seconds:
        return {"T\r", "T", QStringLiteral("Test for 10 seconds")};
    case UpsCommandKind::TestUntilLow:
        return {"TL\r", "TL", QStringLiteral("Test until battery low")};
    case UpsCommandKind::CancelTest:
        return {"CT\r", "CT", QStringLiteral("Cancel Test")};
    }
    // Every enumerator has returned by now; a value outside the enumeration gives a command with
    // empty texts.
    return {};
}

QString NutInstantCommand(UpsCommandKind kind) {
    switch (kind) {
    case UpsCommandKind::ToggleBeeper:
        return QStringLiteral("beeper.toggle");
    case UpsCommandKind::Test10Seconds:
        return QStringLiteral("test.battery.start.quick");
    case UpsCommandKind::TestUntilLow:
        return QStringLiteral("test.battery.start.deep");
    case UpsCommandKind::CancelTest:
        return QStringLiteral("test.battery.stop");
    }
    return {};
}

std::optional<UpsCommand> TimedTestCommand(int minutes) {
    // A value out of range is refused, not clamped as restore minutes are.
    if (minutes < kTestMinutesMinimum || minutes > kTestMinutesMaximum) {
        return std::nullopt;
    }
    std::string letters = "T";
    letters += TwoDigits(minutes);
    // For 5 minutes the text is "T05" with CR and the echo letters are "T05" without it.
    return UpsCommand{letters + "\r", letters, QStringLiteral("Test for specified time period")};
}

std::string UpsShutdownCommand(int minutes, std::optional<int> restoreMinutes) {
    // Appended, not prepended: GCC 12 at -O3 warns falsely on inserting before a temporary.
    std::string command = "S";
    command += TwoDigits(minutes);
    if (restoreMinutes) {
        // Clamping keeps the number within the four digits that the format below pads to: 0
        // becomes "R0001", 12000 becomes "R9999".
        const int restore =
            std::clamp(*restoreMinutes, kRestoreMinutesMinimum, kRestoreMinutesMaximum);
        std::array<char, 16> digits{};
        std::snprintf(digits.data(), digits.size(), "R%04d", restore);
        command += digits.data();
    }
    // The CR comes last, after the optional restore part: 5 and 10 minutes give "S05R0010" and CR.
    command += '\r';
    return command;
}

bool IsEchoOf(std::string_view reply, const UpsCommand& command) {
    // substr shortens its count to what the reply holds, so "C" is compared whole with "CT" and
    // fails without reading past the end.
    return reply.substr(0, command.echoLetters.size()) == command.echoLetters;
}

QString NotSupportedText(const UpsCommand& command) {
    return u'"' + command.name + QStringLiteral("\" command not supported!");
}

} // namespace zorvanta::power
