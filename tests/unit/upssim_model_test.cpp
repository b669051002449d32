// The simulated UPS's answers and timers, with the clock moved by hand.

#include "UpsModel.h"

#include <cmath>
#include <gtest/gtest.h>
#include <optional>
#include <set>
#include <string>

namespace zorvanta::upssim {
namespace {

using namespace std::chrono_literals;

// A clock that stands still until a test calls advance(). It has no way to notify the model, so
// timers can take effect only when the model is next asked something and reads now(). That lets a
// test check the last millisecond before a deadline and the deadline itself without waiting.
class ManualClock final : public UpsClock {
public:
    SteadyTime now() const override { return now_; }
    void advance(std::chrono::steady_clock::duration step) { now_ += step; }

private:
    // Starts one hour in, so the time differs from a default time point, which is zero.
    SteadyTime now_{std::chrono::hours(1)};
};

// The fields are input, fault and output voltage, load, frequency, battery voltage, temperature
// and the eight flags. Here the flags say standby type and beeper on.
constexpr std::string_view kDefaultStatus = "(228.0 228.0 228.0 011 50.0 13.5 25.0 00001001\r";

// An answerAfter of 1 means that the first status query is already answered.
UpsConfig configWith(std::set<CommandKind> rejected, int answerAfter = 1) {
    UpsConfig config;
    config.rejected = std::move(rejected);
    config.answerAfter = answerAfter;
    return config;
}

class UpssimModelTest : public ::testing::Test {
protected:
    // The model reads the fixture's clock, so advance() moves time for each model made here, and a
    // model must not outlive the fixture.
    UpsModel makeModel(UpsConfig config = {}) { return UpsModel(std::move(config), clock); }

    ManualClock clock;
};

// The flag character at a position counted from 1, as the monitor reads it.
char flagOf(UpsModel& model, int position) {
    // The positions are 1 mains lost, 2 battery low, 3 AVR active, 4 UPS failed, 5 standby type, 6
    // test running, 7 shutdown pending or output off, 8 beeper on. A position outside the string
    // makes at() throw, so the test fails instead of reading a stray character.
    return model.flags().at(static_cast<std::size_t>(position - 1));
}

TEST_F(UpssimModelTest, DefaultRepliesHaveTheirExactText) {
    UpsModel model = makeModel();
    EXPECT_EQ(model.answer("Q1"), kDefaultStatus);
    // Q1 and QS give the same text but are separate kinds, with their own rejection and try count.
    EXPECT_EQ(model.answer("QS"), kDefaultStatus);
    EXPECT_EQ(model.answer("F"), "#220.0 003 12.00 50.0\r");
    EXPECT_EQ(model.answer("I"), "# UPSSIM POWER    SIM-650    VER 1.0   \r");
}

TEST_F(UpssimModelTest, StatusReplyKeepsItsWidthsForAnyReadings) {
    struct Case {
        const char* name;
        // A plain function pointer is enough because the lambdas below capture nothing.
        void (*change)(Readings&);
        std::string_view expected;
    };
    const Case cases[] = {
        {"mains lost reads the outage input", [](Readings& r) { r.mainsLost = true; },
         "(000.0 228.0 228.0 011 50.0 13.5 25.0 10001001\r"},
        {"low outage input",
         [](Readings& r) {
             // The outage input replaces the input voltage only while the mains are lost, so both
             // readings are set. 8.5 is padded to 008.5 to keep the field five characters wide.
             r.mainsLost = true;
             r.outageInputVoltage = 8.5;
         },
         "(008.5 228.0 228.0 011 50.0 13.5 25.0 10001001\r"},
        {"24 V battery, online type, no beeper",
         [](Readings& r) {
             r.batteryVoltage = 27.3;
             r.standbyType = false;
             r.beeperOn = false;
         },
         "(228.0 228.0 228.0 011 50.0 27.3 25.0 00000000\r"},
        {"full load, every settable flag",
         [](Readings& r) {
             r.loadPercent = 100;
             r.batteryLow = true;
             r.avrActive = true;
             r.upsFailed = true;
         },
         "(228.0 228.0 228.0 100 50.0 13.5 25.0 01111001\r"},
        {"rounded values",
         [](Readings& r) {
             // Values are rounded, not cut: 231.26 gives 231.3 and 49.96 gives 50.0, where cutting
             // would give 231.2 and 49.9. A temperature of 7.0 gets a leading zero.
             r.inputVoltage = 231.26;
             r.frequency = 49.96;
             r.temperature = 7.0;
         },
         "(231.3 228.0 228.0 011 50.0 13.5 07.0 00001001\r"},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        UpsModel model = makeModel();
        // readings() gives access to the model's own values, so the change shows in the next
        // reply. Each row has a new model and does not build on the row before.
        testCase.change(model.readings());
        // The text is exactly 46 characters without its CR, so losing a single padding character
        // would already break the limit below.
        const std::string reply = model.statusReply();
        EXPECT_EQ(reply, testCase.expected);
        // The monitor takes a status reply only from 46 characters on.
        EXPECT_GE(reply.size() - 1, 46U);
    }
}

TEST_F(UpssimModelTest, AnswersUnknownCommandsWithTheirEcho) {
    UpsModel model = makeModel();
    // These pin down the syntax. Letters are case sensitive, T takes two digits from 01 to 99, S
    // takes two digits or a point and one digit, and R takes exactly four digits. The empty
    // command gives a lone CR. One model serves them all, since an unknown command should change
    // nothing.
    for (const char* command : {"", "XYZ", "q1", "Q2", "T00", "T1", "T100", "TX", "S1", "S.", "S5",
                                "S.12", "S05R12", "S05R12345", "S05X0001", "CTX", "M"}) {
        SCOPED_TRACE(command);
        EXPECT_EQ(model.answer(command), std::string(command) + '\r');
    }
}

TEST_F(UpssimModelTest, ActionCommandsHaveNoReply) {
    for (const char* command :
         {"T", "T01", "T99", "TL", "CT", "Q", "S05", "S.3", "S00", "S01R0002", "S.5R9999", "C"}) {
        SCOPED_TRACE(command);
        // A new model for each command, because S00 switches the output off and would affect the
        // commands after it. CT and C give no reply even when there is nothing to cancel.
        UpsModel model = makeModel();
        EXPECT_EQ(model.answer(command), std::nullopt);
    }
}

TEST_F(UpssimModelTest, RejectedCommandsAreEchoedAndDoNothing) {
    struct Case {
        CommandKind rejected;
        const char* command;
    };
    // S05 and S.5 are the same kind, so rejecting Shutdown covers both, while the form with R is a
    // kind of its own.
    const Case cases[] = {
        {CommandKind::StatusQ1, "Q1"},      {CommandKind::StatusQS, "QS"},
        {CommandKind::Rating, "F"},         {CommandKind::Information, "I"},
        {CommandKind::Test10Seconds, "T"},  {CommandKind::TestMinutes, "T05"},
        {CommandKind::TestUntilLow, "TL"},  {CommandKind::CancelTest, "CT"},
        {CommandKind::ToggleBeeper, "Q"},   {CommandKind::Shutdown, "S05"},
        {CommandKind::Shutdown, "S.5"},     {CommandKind::ShutdownRestore, "S05R0010"},
        {CommandKind::CancelShutdown, "C"},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.command);
        UpsModel model = makeModel(configWith({testCase.rejected}));
        // A started test, a pending shutdown or a switched beeper would show in the flags, so
        // equal flags mean that the command was not carried out behind its echo.
        const std::string flagsBefore = model.flags();
        EXPECT_EQ(model.answer(testCase.command), std::string(testCase.command) + '\r');
        EXPECT_EQ(model.flags(), flagsBefore);
    }
}

TEST_F(UpssimModelTest, RejectingOneStatusQueryLeavesTheOther) {
    UpsModel model = makeModel(configWith({CommandKind::StatusQ1}));
    EXPECT_EQ(model.answer("Q1"), "Q1\r");
    EXPECT_EQ(model.answer("QS"), kDefaultStatus);
    model.setRejected(CommandKind::StatusQ1, false);
    EXPECT_EQ(model.answer("Q1"), kDefaultStatus);
}

TEST_F(UpssimModelTest, AnswerAfterEchoesEachStatusQueryUntilItsNthTry) {
    // With 3, tries one and two are echoed; the third and later ones are answered.
    UpsModel model = makeModel(configWith({}, 3));
    EXPECT_EQ(model.answer("Q1"), "Q1\r");
    EXPECT_EQ(model.answer("F"), "#220.0 003 12.00 50.0\r"); // other commands are not held back
    EXPECT_EQ(model.answer("Q1"), "Q1\r");
    EXPECT_EQ(model.answer("Q1"), kDefaultStatus);
    EXPECT_EQ(model.answer("Q1"), kDefaultStatus);
    // QS counts its own tries.
    EXPECT_EQ(model.answer("QS"), "QS\r");
    EXPECT_EQ(model.answer("QS"), "QS\r");
    EXPECT_EQ(model.answer("QS"), kDefaultStatus);

    // Setting the value restarts the count. Q1 has already had four tries here, so without the
    // restart the next one would be answered at once.
    model.setAnswerAfter(2);
    EXPECT_EQ(model.answer("Q1"), "Q1\r");
    EXPECT_EQ(model.answer("Q1"), kDefaultStatus);
}

TEST_F(UpssimModelTest, RejectedQueryTriesDoNotCountTowardsAnswerAfter) {
    UpsModel model = makeModel(configWith({CommandKind::StatusQ1}, 2));
    EXPECT_EQ(model.answer("Q1"), "Q1\r");
    EXPECT_EQ(model.answer("Q1"), "Q1\r");
    // Two tries were made while Q1 was rejected. Had they counted, the next one would be answered,
    // but the count starts only now and needs two more.
    model.setRejected(CommandKind::StatusQ1, false);
    EXPECT_EQ(model.answer("Q1"), "Q1\r");
    EXPECT_EQ(model.answer("Q1"), kDefaultStatus);
}

TEST_F(UpssimModelTest, RatingAndInformationFollowTheConfiguration) {
    UpsConfig config;
    config.rating =
        Rating{.voltage = 230.0, .current = 12, .batteryVoltage = 48.0, .frequency = 60.0};
    // The first two texts are too long for their fields and are cut to 15 and 10 characters. The
    // version is too short and is filled with spaces to 10.
    config.identity = Identity{.manufacturer = "A manufacturer name too long",
                               .model = "Model-12345678",
                               .version = "1.2"};
    UpsModel model = makeModel(config);
    EXPECT_EQ(model.answer("F"), "#230.0 012 48.00 60.0\r");

    const std::string info = *model.answer("I");
    // Fixed positions counted from 1: 3..17, 19..28, 30..39, then the CR.
    ASSERT_EQ(info.size(), 40U);
    // substr counts from 0, so position 3 is offset 2. The size is asserted first because substr
    // throws when it starts past the end.
    EXPECT_EQ(info.substr(0, 2), "# ");
    EXPECT_EQ(info.substr(2, 15), "A manufacturer ");
    EXPECT_EQ(info[17], ' ');
    EXPECT_EQ(info.substr(18, 10), "Model-1234");
    EXPECT_EQ(info[28], ' ');
    EXPECT_EQ(info.substr(29, 10), "1.2       ");
    EXPECT_EQ(info.back(), '\r');
}

TEST_F(UpssimModelTest, TimedTestsEndOnTheClock) {
    struct Case {
        const char* command;
        std::chrono::seconds length;
    };
    // T lasts 10 seconds and Tnn lasts nn minutes. The clock is not reset between the cases; each
    // test counts from the moment its command arrives.
    for (const Case& testCase : {Case{"T", 10s}, Case{"T01", 60s}, Case{"T99", 99min}}) {
        SCOPED_TRACE(testCase.command);
        UpsModel model = makeModel();
        ASSERT_EQ(model.answer(testCase.command), std::nullopt);
        EXPECT_EQ(flagOf(model, 6), '1');
        // The test still runs one millisecond before its end and is over at exactly its length, so
        // the deadline itself counts as past.
        clock.advance(testCase.length - 1ms);
        EXPECT_EQ(flagOf(model, 6), '1');
        clock.advance(1ms);
        EXPECT_EQ(flagOf(model, 6), '0');
    }
}

TEST_F(UpssimModelTest, ANewTestReplacesTheRunningOne) {
    UpsModel model = makeModel();
    model.answer("T05");
    clock.advance(1min);
    model.answer("T");
    // Had T05 stayed in force, it would still have 3 min 50 s to run here.
    clock.advance(10s);
    EXPECT_FALSE(model.testRunning());
}

TEST_F(UpssimModelTest, TestUntilLowRunsUntilTheBatteryIsLow) {
    UpsModel model = makeModel();
    model.answer("TL");
    // TL has no time limit, so even five hours do not end it.
    clock.advance(5h);
    EXPECT_EQ(flagOf(model, 6), '1');
    // Without a battery model the test sets the low flag by hand. Flag 2 comes on and flag 6 goes
    // off in the same reading.
    model.readings().batteryLow = true;
    EXPECT_EQ(model.flags(), "01001001");
}

TEST_F(UpssimModelTest, CancelTestEndsAnyTest) {
    for (const char* command : {"T", "T10", "TL"}) {
        SCOPED_TRACE(command);
        UpsModel model = makeModel();
        model.answer(command);
        // The clock has not moved, so nothing but CT can have ended the test.
        EXPECT_EQ(model.answer("CT"), std::nullopt);
        EXPECT_EQ(flagOf(model, 6), '0');
    }
}

TEST_F(UpssimModelTest, QTogglesTheBeeper) {
    UpsModel model = makeModel();
    model.answer("Q");
    EXPECT_EQ(flagOf(model, 8), '0');
    model.answer("Q");
    EXPECT_EQ(flagOf(model, 8), '1');
}

TEST_F(UpssimModelTest, ShutdownSwitchesTheOutputOffWhenItsTimeRunsOut) {
    struct Case {
        const char* command;
        std::chrono::seconds delay;
    };
    // S05 is five minutes and S.3 is 0.3 minutes, or 18 s. For S01R0002 only the first minute is
    // looked at, before any restore.
    for (const Case& testCase : {Case{"S05", 5min}, Case{"S.3", 18s}, Case{"S01R0002", 1min}}) {
        SCOPED_TRACE(testCase.command);
        UpsModel model = makeModel();
        model.answer(testCase.command);
        EXPECT_TRUE(model.shutdownPending());
        // While the shutdown is pending, status queries are still answered, with flag 7 set.
        EXPECT_EQ(model.answer("Q1"), "(228.0 228.0 228.0 011 50.0 13.5 25.0 00001011\r");
        clock.advance(testCase.delay - 1ms);
        EXPECT_TRUE(model.outputOn());
        clock.advance(1ms);
        EXPECT_FALSE(model.outputOn());
        EXPECT_FALSE(model.shutdownPending());
        // With the output off the UPS ignores status queries but still talks otherwise.
        EXPECT_EQ(model.answer("Q1"), std::nullopt);
        EXPECT_EQ(model.answer("QS"), std::nullopt);
        EXPECT_EQ(model.answer("F"), "#220.0 003 12.00 50.0\r");
        // Flag 7 stays set after the switch-off although shutdownPending() is already false,
        // because it covers both states.
        EXPECT_EQ(flagOf(model, 7), '1');
    }
}

TEST_F(UpssimModelTest, ZeroDelayShutsDownAtOnce) {
    UpsModel model = makeModel();
    // The clock is not moved: a delay of zero is over as soon as the model is asked.
    model.answer("S00");
    EXPECT_FALSE(model.outputOn());
}

TEST_F(UpssimModelTest, RestoreSwitchesTheOutputBackOnAfterItsMinutes) {
    UpsModel model = makeModel();
    model.answer("S.5R0002"); // off after 30 s, on again 2 min later
    clock.advance(30s);
    EXPECT_FALSE(model.outputOn());
    // The two minutes count from the switch-off, not from the command. Counted from the command,
    // the output would already be on at 2:00, and the check at 2:29.999 would fail.
    clock.advance(2min - 1ms);
    EXPECT_FALSE(model.outputOn());
    clock.advance(1ms);
    EXPECT_TRUE(model.outputOn());
    EXPECT_EQ(model.answer("Q1"), kDefaultStatus);
}

TEST_F(UpssimModelTest, PlainShutdownStaysOffUntilCancelled) {
    UpsModel model = makeModel();
    model.answer("S01");
    clock.advance(100h);
    EXPECT_FALSE(model.outputOn());
    // C also switches an output that is already off back on, not just a pending shutdown off.
    EXPECT_EQ(model.answer("C"), std::nullopt);
    EXPECT_EQ(model.answer("Q1"), kDefaultStatus);
}

TEST_F(UpssimModelTest, CancelShutdownStopsAPendingShutdownAndItsRestore) {
    UpsModel model = makeModel();
    model.answer("S01R0001");
    clock.advance(30s);
    model.answer("C");
    // Cancelling clears the flag at once, before the clock moves again.
    EXPECT_EQ(flagOf(model, 7), '0');
    clock.advance(10min);
    EXPECT_TRUE(model.outputOn());
    EXPECT_EQ(flagOf(model, 7), '0');
}

TEST_F(UpssimModelTest, OutputGoingOffEndsARunningTest) {
    UpsModel model = makeModel();
    model.answer("TL");
    // S.1 is 6 s. TL would otherwise go on, since the battery never gets low here, so the
    // switch-off must be what ends it.
    model.answer("S.1");
    clock.advance(6s);
    EXPECT_FALSE(model.testRunning());
}

TEST_F(UpssimModelTest, CommandNamesRoundTrip) {
    for (const char* name :
         {"Q1", "QS", "F", "I", "T", "Tnn", "TL", "CT", "Q", "Snn", "SnnRmmmm", "C"}) {
        SCOPED_TRACE(name);
        const auto kind = commandKindFromName(name);
        ASSERT_TRUE(kind.has_value());
        EXPECT_EQ(commandKindName(*kind), name);
    }
    // Names stand for kinds, with nn and mmmm as literal letters, so a real command such as T05 is
    // not a name.
    EXPECT_EQ(commandKindFromName("T05"), std::nullopt);
}

} // namespace
} // namespace zorvanta::upssim

namespace zorvanta::upssim {
namespace {

// The speed multiplies how fast the battery model runs against the clock; 1 keeps them equal.
UpsConfig withBattery(double speed = 1.0) {
    UpsConfig config;
    config.battery = BatteryModel{.fullLoadSeconds = 600.0,
                                  .peukertExponent = 1.25,
                                  .sagVolts = 0.8,
                                  .rechargeSeconds = 3600.0,
                                  .speed = speed,
                                  .spanVolts = 1.1};
    return config;
}

// From full to battery low takes the Peukert time at a steady load, whatever the steps the
// clock takes; the voltage sags under load and falls towards the end; on mains the battery
// fills again and reads its float voltage.
TEST_F(UpssimModelTest, BatteryModelFollowsPeukertsLawToBatteryLow) {
    for (const int load : {20, 50, 100}) {
        SCOPED_TRACE(load);
        UpsModel model = makeModel(withBattery());
        model.readings().loadPercent = load;
        // With a battery model the voltage is computed: a full battery on mains reads 13.7 V, not
        // the 13.5 V of the default readings.
        EXPECT_DOUBLE_EQ(model.readings().batteryVoltage, 13.7);
        model.readings().mainsLost = true;
        // Peukert's law gives 600 s at full load, about 1427 s at 50 percent and about 4486 s at
        // 20 percent.
        const double expected = 600.0 * std::pow(load / 100.0, -1.25);
        EXPECT_NEAR(model.batteryState().secondsToBatteryLow, expected, 1e-6);
        // No time has passed yet, so this is the sag alone: 12.1 V at full load and 12.5 V at half
        // load.
        EXPECT_NEAR(model.readings().batteryVoltage, 12.9 - 0.8 * load / 100.0, 1e-9);
        // expected is in seconds, so times 500 gives half of it in milliseconds. Depth runs from 0
        // for full to 1 for battery low.
        clock.advance(std::chrono::milliseconds(static_cast<int>(expected * 500.0)));
        EXPECT_NEAR(model.batteryState().depth, 0.5, 1e-3);
        EXPECT_FALSE(model.readings().batteryLow);
        const double halfway = model.readings().batteryVoltage;
        // Together with the first step this is 99.9 percent of the time, just short of low. The
        // next step goes to 100.1 percent, so the change is caught between the two without
        // depending on rounding.
        clock.advance(std::chrono::milliseconds(static_cast<int>(expected * 499.0)));
        EXPECT_FALSE(model.readings().batteryLow);
        EXPECT_LT(model.readings().batteryVoltage, halfway - 0.5);
        clock.advance(std::chrono::milliseconds(static_cast<int>(expected * 2.0)));
        EXPECT_TRUE(model.readings().batteryLow);
        EXPECT_EQ(flagOf(model, 2), '1');
        model.readings().mainsLost = false;
        // 30 minutes is half of the 3600 s recharge, which brings the depth from about 1 back to
        // about 0.5 and clears the low flag without help from the test.
        clock.advance(std::chrono::minutes(30));
        EXPECT_NEAR(model.batteryState().depth, 0.5, 0.01);
        EXPECT_FALSE(model.readings().batteryLow);
        EXPECT_GT(model.readings().batteryVoltage, 13.0);
    }
}

// A test runs on the battery too; a test until battery low ends at battery low; the speed makes
// a discharge take a tenth of the clock's time; a shutdown's output off stops the discharge.
TEST_F(UpssimModelTest, TestsDischargeAndSpeedShortensTheClockTime) {
    UpsModel model = makeModel(withBattery(10.0));
    model.readings().loadPercent = 100;
    // The time is given in clock seconds, so 600 s at speed 10 reads as 60.
    EXPECT_NEAR(model.batteryState().secondsToBatteryLow, 60.0, 1e-6);
    model.answer("TL");
    EXPECT_TRUE(model.batteryState().discharging);
    // One second past battery low. The test has ended by itself and, with the mains present, so
    // has the discharge.
    clock.advance(61s);
    EXPECT_TRUE(model.readings().batteryLow);
    EXPECT_EQ(flagOf(model, 6), '0');
    EXPECT_FALSE(model.batteryState().discharging);

    // Filling the battery again gives the second part a known start.
    ASSERT_TRUE(model.setBatteryDepth(0.0));
    model.readings().mainsLost = true;
    model.answer("S.1"); // off after 6 s
    // A single step that passes the switch-off. The discharge must stop inside it: 6 s at speed 10
    // is 60 of 600 s, a depth of 0.1, while the whole step would give 0.5.
    clock.advance(30s);
    EXPECT_NEAR(model.batteryState().depth, 0.1, 1e-6);
    // The mains are still lost, so it is the output being off that stops the discharge.
    EXPECT_FALSE(model.batteryState().discharging);
    EXPECT_FALSE(makeModel().setBatteryDepth(0.5)) << "no battery model";
}

} // namespace
} // namespace zorvanta::upssim
