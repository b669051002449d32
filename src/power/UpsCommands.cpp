/*
 * Builds the UPS's beeper and battery test commands, gives their NUT counterparts, and recognises
 * and words a rejection. The same UpsCommand serves the whole exchange: its text is sent, its
 * letters are compared with the reply, and its name goes into the message.
 */
#include "UpsCommands.h"

#include "PowerFailPolicy.h"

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
    if (minutes < kTestMinutesMinimum || minutes > kTestMinutesMaximum) {
        return std::nullopt;
    }
    // The range check above keeps the number at two digits: 7 minutes gives the letters "T07", and
    // the text adds the CR.
    std::string letters = "T";
    letters += TwoDigits(minutes);
    return UpsCommand{letters + "\r", letters, QStringLiteral("Test for specified time period")};
}

bool IsEchoOf(std::string_view reply, const UpsCommand& command) {
    // substr stops at the reply's end, so a short reply compares unequal instead of being read
    // past its end; whatever follows the letters, such as a CR, is ignored.
    return reply.substr(0, command.echoLetters.size()) == command.echoLetters;
}

QString NotSupportedText(const UpsCommand& command) {
    return u'"' + command.name + QStringLiteral("\" command not supported!");
}

} // namespace zorvanta::power
