/*
 * Checks the pure helpers that turn power-fail settings into UPS command strings and timer
 * intervals, and that judge what the UPS sends back. Tables of cases feed each helper directly,
 * with no device or state shared between tests. A command carries its wire text, ending in a
 * carriage return, and the letters by which its echo is recognised.
 */
#include "PowerFailPolicy.h"
#include "UpsCommands.h"

#include <gtest/gtest.h>

namespace zorvanta::power {
namespace {

TEST(PowerFailPolicyTest, CommandsWriteTheirNumbersAsTwoDigits) {
    struct Case {
        int minutes;
        const char* shutdown;
        const char* test;
    };
    // The cases sit on both sides of the step from one digit to two: 9 must be padded to "09",
    // while 10 already fills both places.
    for (const Case& c :
         {Case{1, "S01\r", "T01\r"}, Case{5, "S05\r", "T05\r"}, Case{9, "S09\r", "T09\r"},
          Case{10, "S10\r", "T10\r"}, Case{60, "S60\r", "T60\r"}, Case{99, "S99\r", "T99\r"}}) {
        SCOPED_TRACE(c.minutes);
        EXPECT_EQ(UpsShutdownCommand(c.minutes), c.shutdown);
        // A fatal check, because the next lines dereference the result; an empty one ends the test
        // here.
        ASSERT_TRUE(TimedTestCommand(c.minutes));
        EXPECT_EQ(TimedTestCommand(c.minutes)->text, c.test);
        // The first three characters leave out the carriage return, so "T05\r" gives "T05".
        EXPECT_EQ(TimedTestCommand(c.minutes)->echoLetters, std::string(c.test, 3));
    }
    // Two digits hold 1 to 99 minutes; just outside that range there is no command at all.
    EXPECT_FALSE(TimedTestCommand(0));
    EXPECT_FALSE(TimedTestCommand(100));
}

TEST(PowerFailPolicyTest, DelayArmsWholeSecondsInMilliseconds) {
    EXPECT_EQ(DelayTriggerInterval(10).count(), 10000);
    EXPECT_EQ(DelayTriggerInterval(600).count(), 600000);
    EXPECT_EQ(DelayTriggerInterval(10800).count(), 10800000);
}

TEST(UpsCommandsTest, OnlyTheCommandsOwnLettersAtTheStartAreAnEcho) {
    const UpsCommand test = FixedUpsCommand(UpsCommandKind::Test10Seconds);
    const UpsCommand low = FixedUpsCommand(UpsCommandKind::TestUntilLow);
    const UpsCommand timed = *TimedTestCommand(7);
    struct Case {
        const UpsCommand& command;
        std::string_view reply;
        bool echo;
    };
    // Matching is case-sensitive and needs all the letters: "T\r" echoes the 10-second test but
    // not "TL", and "T0" is too short for "T07".
    const Case cases[] = {
        {test, "T\r", true},           {test, "", false},    {test, "t\r", false},
        {test, "(228.0 228.0", false}, {low, "TL\r", true},  {low, "TL\r\0\0\0\0\0\0", true},
        {low, "T\r", false},           {low, "T", false},    {timed, "T07\r", true},
        {timed, "T08\r", false},       {timed, "T0", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command.echoLetters + " / " + std::string(c.reply));
        EXPECT_EQ(IsEchoOf(c.reply, c.command), c.echo);
    }
}

TEST(UpsCommandsTest, FixedCommandsAndTheirRejectionTexts) {
    struct Case {
        UpsCommandKind kind;
        const char* text;
        const char* status;
    };
    for (const Case& c :
         {Case{UpsCommandKind::ToggleBeeper, "Q\r",
               "\"Toggle the UPS beeper\" command not supported!"},
          Case{UpsCommandKind::Test10Seconds, "T\r",
               "\"Test for 10 seconds\" command not supported!"},
          Case{UpsCommandKind::TestUntilLow, "TL\r",
               "\"Test until battery low\" command not supported!"},
          Case{UpsCommandKind::CancelTest, "CT\r", "\"Cancel Test\" command not supported!"}}) {
        const UpsCommand command = FixedUpsCommand(c.kind);
        EXPECT_EQ(command.text, c.text);
        EXPECT_EQ(command.echoLetters + "\r", c.text);
        EXPECT_EQ(NotSupportedText(command), QString::fromLatin1(c.status));
    }
    // The timed test's text names no minutes.
    EXPECT_EQ(NotSupportedText(*TimedTestCommand(5)),
              QStringLiteral("\"Test for specified time period\" command not supported!"));
}

} // namespace
} // namespace zorvanta::power
