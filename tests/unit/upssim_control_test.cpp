// The control commands that script the simulated UPS while it runs.

#include "Simulator.h"

#include <gtest/gtest.h>
#include <stdexcept>
#include <string>
#include <vector>

namespace zorvanta::upssim {
namespace {

// Drives one simulator through control(), its text command entry, and then checks the reply or the
// state that the command should have changed. googletest builds a new fixture for each test, so
// settings do not leak from one test to the next, but inside a test the commands add up.
class UpssimControlTest : public ::testing::Test {
protected:
    UpssimControlTest() {
        SimulatorOptions options;
        // Device 2 gives commands with an id a second target and makes "hid add 2" a duplicate.
        // Device 1 exists without being listed here.
        options.extraDevices.push_back(
            {.id = 2, .vendorId = 0x046D, .productId = 0xC52B, .product = "Mouse"});
        simulator = std::make_unique<Simulator>(
            options, clock, [this](std::string_view line) { printed.emplace_back(line); });
    }

    // Returns null when no id matches, which lets a test check that a device is gone. Look a
    // device up again after a command instead of keeping the pointer, because commands can change
    // the list.
    const HidDeviceEntry* findDevice(int id) const {
        for (const HidDeviceEntry& entry : simulator->devices()) {
            if (entry.info.id == id) {
                return &entry;
            }
        }
        return nullptr;
    }
    // The device with this id; a test that asks for a missing one fails there.
    const HidDeviceEntry& device(int id) const {
        if (const HidDeviceEntry* entry = findDevice(id)) {
            return *entry;
        }
        // googletest reports the exception as a failure of this test, whereas using a null pointer
        // could end the whole run.
        throw std::out_of_range("no simulated device " + std::to_string(id));
    }

    SteadyUpsClock clock;
    std::vector<std::string> printed;
    // Declared last so that it is destroyed first: its callback writes to printed and it was given
    // the clock, so both must outlive it.
    std::unique_ptr<Simulator> simulator;
};

TEST_F(UpssimControlTest, SettingsChangeTheStatusReply) {
    struct Case {
        const char* command;
        std::string_view expectedStatus;
    };
    // The rows share one simulator, so each expected reply also holds the settings of the rows
    // above it, and moving a row breaks those after it. For example, "set mains on" brings back
    // 228.0 and not 12.5, because the outage input is a separate value that shows only while the
    // mains are off.
    const Case cases[] = {
        {"set mains off", "(000.0 228.0 228.0 011 50.0 13.5 25.0 10001001\r"},
        {"set outage-input 12.5", "(012.5 228.0 228.0 011 50.0 13.5 25.0 10001001\r"},
        {"set mains on", "(228.0 228.0 228.0 011 50.0 13.5 25.0 00001001\r"},
        {"set input 241", "(241.0 228.0 228.0 011 50.0 13.5 25.0 00001001\r"},
        {"set fault-voltage 180", "(241.0 180.0 228.0 011 50.0 13.5 25.0 00001001\r"},
        {"set output 220.5", "(241.0 180.0 220.5 011 50.0 13.5 25.0 00001001\r"},
        {"set load 87", "(241.0 180.0 220.5 087 50.0 13.5 25.0 00001001\r"},
        {"set frequency 59.9", "(241.0 180.0 220.5 087 59.9 13.5 25.0 00001001\r"},
        {"set battery 27.3", "(241.0 180.0 220.5 087 59.9 27.3 25.0 00001001\r"},
        {"set temperature 31", "(241.0 180.0 220.5 087 59.9 27.3 31.0 00001001\r"},
        {"set battery-low on", "(241.0 180.0 220.5 087 59.9 27.3 31.0 01001001\r"},
        {"set avr on", "(241.0 180.0 220.5 087 59.9 27.3 31.0 01101001\r"},
        {"set failed on", "(241.0 180.0 220.5 087 59.9 27.3 31.0 01111001\r"},
        {"set type online", "(241.0 180.0 220.5 087 59.9 27.3 31.0 01110001\r"},
        {"set beeper off", "(241.0 180.0 220.5 087 59.9 27.3 31.0 01110000\r"},
        {"set type standby", "(241.0 180.0 220.5 087 59.9 27.3 31.0 01111000\r"},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.command);
        EXPECT_EQ(simulator->control(testCase.command), "OK");
        // Reads the status text directly, because answer("Q1") may also echo the query or stay
        // silent.
        EXPECT_EQ(simulator->model().statusReply(), testCase.expectedStatus);
    }
}

TEST_F(UpssimControlTest, RefusesWhatItCannotDo) {
    // The list covers missing arguments, unknown words, values out of range (1e999 does not fit a
    // double), ids that do not exist, an id already taken, a vendor id of more than four hex
    // digits and extra words after a complete command. "reject T05" fails because reject takes the
    // name of a command kind, here Tnn, and not a command as it is sent.
    for (const char* command : {"",
                                "bogus",
                                "set",
                                "set load",
                                "set load 1000",
                                "set load -1",
                                "set load x",
                                "set input abc",
                                "set input 1e999",
                                "set mains maybe",
                                "set type offline",
                                "set colour red",
                                "set answer-after 0",
                                "mode broken",
                                "reject T05",
                                "accept X",
                                "hid",
                                "hid plug 9",
                                "hid fail 9",
                                "hid add 2 1234 5678",
                                "hid add 3 12345 5678",
                                "hid add x 1234 5678",
                                "hid remove 1",
                                "hid remove 9",
                                "pty close",
                                "pty reopen",
                                "status now",
                                "quit now"}) {
        SCOPED_TRACE(command);
        EXPECT_TRUE(simulator->control(command).starts_with("ERR ")) << command;
    }
    // "quit now" must be refused as a whole, not obeyed with its extra word ignored.
    EXPECT_FALSE(simulator->quitRequested());
}

TEST_F(UpssimControlTest, RejectAndAcceptSwitchCommandsAtRunTime) {
    ASSERT_EQ(simulator->control("reject TL"), "OK");
    // A rejected command comes back as its echo plus CR. Once accepted again, TL starts a test and
    // has no reply, hence the nullopt below.
    EXPECT_EQ(simulator->model().answer("TL"), "TL\r");
    ASSERT_EQ(simulator->control("accept TL"), "OK");
    EXPECT_EQ(simulator->model().answer("TL"), std::nullopt);
}

TEST_F(UpssimControlTest, AnswerAfterStartsCountingAgain) {
    ASSERT_EQ(simulator->control("set answer-after 2"), "OK");
    // With 2, the first try is echoed and the second is not.
    EXPECT_EQ(simulator->model().answer("Q1"), "Q1\r");
    EXPECT_NE(simulator->model().answer("Q1"), "Q1\r");
}

TEST_F(UpssimControlTest, ModeCommandSwitchesTheLineMode) {
    // "normal" comes last because the simulator starts in that mode; placed first, it would pass
    // without switching anything.
    for (const char* name : {"silent", "garbage", "half", "vanish", "stream", "normal"}) {
        ASSERT_EQ(simulator->control(std::string("mode ") + name), "OK");
        EXPECT_EQ(lineModeName(simulator->mode()), name);
    }
}

TEST_F(UpssimControlTest, HidCommandsPlugAndUnplugDevices) {
    // Without an id the command acts on device 1. Unplugging keeps the entry in the list and
    // clears pluggedIn, while remove drops the entry.
    EXPECT_EQ(simulator->control("hid unplug"), "OK");
    EXPECT_FALSE(device(1).pluggedIn);
    EXPECT_EQ(simulator->control("hid plug"), "OK");
    EXPECT_TRUE(device(1).pluggedIn);
    EXPECT_EQ(simulator->control("hid unplug 2"), "OK");
    EXPECT_FALSE(device(2).pluggedIn);

    // The ids are hex without a prefix and may be short, so "1" becomes 0x0001. The rest of the
    // line is the product name, with its double space kept.
    EXPECT_EQ(simulator->control("hid add 7 0f03 1 Key board  with spaces"), "OK");
    EXPECT_EQ(device(7).info, (HidDeviceInfo{.id = 7,
                                             .vendorId = 0x0F03,
                                             .productId = 0x0001,
                                             .product = "Key board  with spaces"}));
    EXPECT_TRUE(device(7).pluggedIn);
    // A single "-" stands for an empty product name.
    EXPECT_EQ(simulator->control("hid add 8 1 2 -"), "OK");
    EXPECT_EQ(device(8).info.product, "");
    EXPECT_EQ(simulator->control("hid remove 7"), "OK");
    EXPECT_EQ(findDevice(7), nullptr);
}

TEST_F(UpssimControlTest, StatusReportsTheState) {
    simulator->control("set mains off");
    // T runs for 10 seconds on the real clock, so the test is still on when the status is read
    // just below.
    simulator->model().answer("T");
    const std::string status = simulator->control("status");
    // The spaces around a part make it match a whole field. In the flags, 10001101 means mains
    // lost, standby type, test running and beeper on.
    for (const char* part : {"OK mains=off ", " test=on ", " shutdown=off ", " flags=10001101 ",
                             " mode=normal ", " ups=plugged ", " pty=closed ", " hidclient=none"}) {
        EXPECT_NE(status.find(part), std::string::npos) << part << " in " << status;
    }
    // S00 has no delay, so the output is already off at the next status.
    simulator->model().answer("S00");
    EXPECT_NE(simulator->control("status").find(" shutdown=output-off "), std::string::npos);
}

TEST_F(UpssimControlTest, QuitEndsTheRun) {
    EXPECT_EQ(simulator->control("quit"), "OK");
    EXPECT_TRUE(simulator->quitRequested());
}

} // namespace
} // namespace zorvanta::upssim

namespace zorvanta::upssim {
namespace {

// The battery commands need the battery model; with it they set the depth and the speed, and
// "battery" tells the truth a test compares an estimate with.
TEST(UpssimBatteryControl, BatteryCommandsNeedTheModelAndReportItsState) {
    SteadyUpsClock clock;
    Simulator plain({}, clock, [](std::string_view) {});
    // The values are valid ones, so the refusal can only come from the missing battery model.
    for (const char* command : {"battery", "set battery-depth 0.5", "set battery-speed 10"}) {
        EXPECT_TRUE(plain.control(command).starts_with("ERR ")) << command;
    }
    SimulatorOptions options;
    // An exponent of 1 makes the running time inversely proportional to the load: 600 s at full
    // load is 1200 s at half load.
    options.ups.battery = BatteryModel{.fullLoadSeconds = 600.0,
                                       .peukertExponent = 1.0,
                                       .sagVolts = 0.8,
                                       .rechargeSeconds = 3600.0,
                                       .speed = 1.0,
                                       .spanVolts = 1.1};
    Simulator simulator(options, clock, [](std::string_view) {});
    EXPECT_EQ(simulator.control("set load 50"), "OK");
    EXPECT_EQ(simulator.control("set battery-depth 0.5"), "OK");
    EXPECT_EQ(simulator.control("set battery-speed 2"), "OK");
    // These run before the final "battery", so its reply also shows that refused values left the
    // depth of 0.5 and the speed of 2 in place.
    for (const char* command :
         {"set battery-depth -1", "set battery-depth x", "set battery-speed 0", "battery now"}) {
        EXPECT_TRUE(simulator.control(command).starts_with("ERR ")) << command;
    }
    // 0.5 of 1200 s at half load, at twice the clock's speed.
    EXPECT_EQ(simulator.control("battery"), "OK depth=0.5000 to-low=300.0 discharging=off");
}

} // namespace
} // namespace zorvanta::upssim
