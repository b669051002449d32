/*
 * Runs ExchangeCommand against scripted HID and serial devices and checks the bytes sent, the text
 * returned, the order of device calls, the pauses and the log lines. The fixture owns the shared
 * state, a sleeper that records each pause and a logger that appends to a list; a test attaches a
 * device to the state, queues what it will answer and calls the exchange. Tables of cases share
 * one fixture, so each loop replaces or clears whatever the case before left behind. The last test
 * covers the choice between the two links, including the case where neither can be used.
 */
#include "CommandExchange.h"
#include "Fakes.h"
#include "Replies.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using zorvanta::links::ExchangeCommand;
using zorvanta::monitoring::SharedUpsState;
using zorvanta::platform::HidReport;
using zorvanta::testing::RecordingSleeper;
using zorvanta::testing::ScriptedHidDevice;
using zorvanta::testing::ScriptedSerialPort;

namespace {

using zorvanta::testing::HidReplyForm;
using zorvanta::testing::kStatusReply;
constexpr std::string_view kRatingReply = "#220.0 003 12.00 50.0\r";

class CommandExchangeTest : public ::testing::Test {
protected:
    // The logger appends to logLines, which lives as long as the fixture, so a test that makes
    // several exchanges and counts lines must clear the list between them.
    std::string exchange(std::string_view command) {
        return ExchangeCommand(state, command, sleeper,
                               [this](const QString& message) { logLines.push_back(message); });
    }

    // The state gets its own pointer to the device. A test that replaces hid must attach it again,
    // or the exchange goes on talking to the earlier one.
    void useHid() {
        state.UsbLinkActive = true;
        state.CurrentHidDevice = hid;
    }
    // Leaves the HID side of the state as it is, so both links can be active together; the route
    // test depends on that.
    void useSerial() {
        state.ComLinkActive = true;
        state.ComHandle = port;
    }

    SharedUpsState state;
    RecordingSleeper sleeper;
    std::vector<QString> logLines;
    std::shared_ptr<ScriptedHidDevice> hid = std::make_shared<ScriptedHidDevice>();
    std::shared_ptr<ScriptedSerialPort> port = std::make_shared<ScriptedSerialPort>();
};

TEST_F(CommandExchangeTest, HidSendsOneReportAndReturnsTheReplyWithTheReportNumbersBetween) {
    useHid();
    hid->queueReply(kStatusReply);
    ASSERT_EQ(hid->input.size(), 6u);

    const std::string reply = exchange("Q1\r");

    ASSERT_EQ(hid->writtenReports.size(), 1u);
    // Byte 0 is the report number 0. The three command bytes follow, and zeros fill the report up
    // to nine bytes.
    EXPECT_EQ(hid->writtenReports[0], (HidReport{0x00, 0x51, 0x31, 0x0D, 0, 0, 0, 0, 0}));
    // Six reports of nine bytes make 54; the first report number is dropped, which leaves 53.
    EXPECT_EQ(reply.size(), 53u);
    EXPECT_EQ(reply, HidReplyForm(kStatusReply));
    EXPECT_EQ(reply.front(), '(');
    // Eight data bytes fill positions 0 to 7, so position 8 holds the number of the second report.
    EXPECT_EQ(reply.substr(8, 1), std::string(1, '\0'));
    // Nothing stale joins the reply; the reports of the pause after the write stay queued.
    EXPECT_EQ(hid->calls,
              (std::vector<std::string>{"openForWriting", "discardInput", "writeReport",
                                        "closeWriting", "openForReading", "setInputQueueLength 12",
                                        "cancelRead", "closeReading"}));
    // The single pause belongs between the write and the read; a second entry would mean the
    // exchange waits somewhere else too.
    EXPECT_EQ(sleeper.sleeps(), (std::vector{500ms}));
    EXPECT_TRUE(logLines.empty());
    EXPECT_TRUE(port->written.empty());
}

// A command of up to 8 bytes is one report; a longer one, the shutdown with its restore time,
// goes on in a second report, so that the UPS receives its CR.
TEST_F(CommandExchangeTest, HidReportsCarryTheCommandEightBytesEach) {
    useHid();
    // S05R000 with its CR is exactly eight bytes and must not cause an empty second report. One
    // digit more pushes the CR alone into the next report.
    const struct {
        std::string_view command;
        std::vector<HidReport> reports;
    } cases[] = {
        {"T\r", {{0, 'T', 0x0D, 0, 0, 0, 0, 0, 0}}},
        {"S05\r", {{0, 'S', '0', '5', 0x0D, 0, 0, 0, 0}}},
        {"S05R000\r", {{0, 'S', '0', '5', 'R', '0', '0', '0', 0x0D}}},
        {"S05R0001\r",
         {{0, 'S', '0', '5', 'R', '0', '0', '0', '1'}, {0, 0x0D, 0, 0, 0, 0, 0, 0, 0}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.command));
        // The same device serves all the cases and collects its reports, so without this the
        // second case would also see the first one's.
        hid->writtenReports.clear();
        exchange(c.command);
        EXPECT_EQ(hid->writtenReports, c.reports);
    }
}

TEST_F(CommandExchangeTest, HidDeviceThatAnswersNothingGivesAnEmptyReplyWithoutALogLine) {
    useHid();

    // Silence is told from a failure only by the log: both give an empty string, but a failed step
    // leaves a line.
    EXPECT_EQ(exchange("T\r"), "");

    EXPECT_TRUE(logLines.empty());
    EXPECT_EQ(hid->writtenReports.size(), 1u);
    EXPECT_EQ(hid->calls.back(), "closeReading");
}

TEST_F(CommandExchangeTest, HidFailuresLogTheStepWithTheSystemText) {
    const struct {
        const char* name;
        void (*breakDevice)(ScriptedHidDevice&);
        const char* logLine; // nullptr: nothing logged
        std::string reply;
        std::vector<std::string> calls;
        // The pause comes after a successful write, so failures up to and including the write
        // expect 0 and later ones expect 1.
        std::size_t pauses;
    } cases[] = {
        {"open for writing",
         [](ScriptedHidDevice& d) { d.canOpenForWriting = false; },
         "OpenFile failed! scripted failure",
         "",
         {"openForWriting"},
         0},
        {"write",
         [](ScriptedHidDevice& d) { d.canWrite = false; },
         "WriteFile failed! scripted failure",
         "",
         {"openForWriting", "discardInput", "writeReport", "closeWriting"},
         0},
        {"open for reading",
         [](ScriptedHidDevice& d) { d.canOpenForReading = false; },
         "OpenFileEx failed! scripted failure",
         "",
         {"openForWriting", "discardInput", "writeReport", "closeWriting", "openForReading"},
         1},
        // The reply read before the cancel stays.
        {"cancel",
         [](ScriptedHidDevice& d) { d.canCancelRead = false; },
         "CancelIO failed! scripted failure",
         HidReplyForm(kRatingReply),
         {"openForWriting", "discardInput", "writeReport", "closeWriting", "openForReading",
          "setInputQueueLength 12", "cancelRead", "closeReading"},
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The switches set by breakDevice and the recorded calls stay with a device, so each case
        // starts with a new one.
        hid = std::make_shared<ScriptedHidDevice>();
        useHid();
        hid->queueReply(kRatingReply);
        c.breakDevice(*hid);
        logLines.clear();
        sleeper.clear();

        EXPECT_EQ(exchange("F\r"), c.reply);

        ASSERT_EQ(logLines.size(), 1u);
        EXPECT_EQ(logLines[0].toStdString(), c.logLine);
        EXPECT_EQ(hid->calls, c.calls);
        EXPECT_EQ(sleeper.sleeps().size(), c.pauses);
    }
}

TEST_F(CommandExchangeTest, SerialWritesTheCommandWaitsAndReturnsEverythingRead) {
    useSerial();
    const struct {
        const char* name;
        void (*script)(ScriptedSerialPort&);
        std::string reply;
    } cases[] = {
        {"status", [](ScriptedSerialPort& p) { p.reply = kStatusReply; },
         std::string(kStatusReply)},
        // A UPS that echoes a command it refuses; the caller recognises the echo.
        {"echo", [](ScriptedSerialPort& p) { p.reply = "T\r"; }, "T\r"},
        {"bytes after the CR stay", [](ScriptedSerialPort& p) { p.reply = "#1\rxy"; }, "#1\rxy"},
        {"write not seen to complete, the read still follows",
         [](ScriptedSerialPort& p) {
             p.writeNotSeen = true;
             p.reply = "T\r";
         },
         "T\r"},
        {"nothing came", [](ScriptedSerialPort&) {}, ""},
        {"read failed",
         [](ScriptedSerialPort& p) {
             // The reply is set as well, to show that a failed read returns nothing of it.
             p.failRead = true;
             p.reply = "late";
         },
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        port = std::make_shared<ScriptedSerialPort>();
        useSerial();
        c.script(*port);
        sleeper.clear();

        EXPECT_EQ(exchange("T\r"), c.reply);

        EXPECT_EQ(port->written, (std::vector<std::string>{"T\r"}));
        // One read for each exchange, also when the write was not seen to complete or nothing
        // came; there is no second try.
        EXPECT_EQ(port->reads, 1);
        EXPECT_EQ(sleeper.sleeps(), (std::vector{500ms}));
        EXPECT_TRUE(logLines.empty());
    }
}

TEST_F(CommandExchangeTest, RouteFollowsTheLinkFlagsAndTheDeviceState) {
    enum class Route { Hid, Serial, None };
    const struct {
        const char* name;
        bool usb;
        bool device;
        bool pluggedIn;
        bool claimed;
        bool com;
        Route route;
    } cases[] = {
        {"HID link with its device", true, true, true, true, true, Route::Hid},
        {"HID device unplugged", true, true, false, true, true, Route::Serial},
        {"HID device no longer claimed", true, true, true, false, true, Route::Serial},
        {"HID link without a device", true, false, true, true, true, Route::Serial},
        {"serial link only", false, true, true, true, true, Route::Serial},
        {"HID device unplugged, no serial link", true, true, false, true, false, Route::None},
        {"neither link", false, true, true, true, false, Route::None},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every part of the state that a case may leave unset is cleared first; otherwise a device
        // or port from the previous row would still be attached and change the route.
        state.CurrentHidDevice.reset();
        state.ComLinkActive = false;
        state.ComHandle.reset();
        hid = std::make_shared<ScriptedHidDevice>();
        port = std::make_shared<ScriptedSerialPort>();
        // The two devices answer differently, so the reply alone shows which link was used.
        hid->queueReply("HID\r");
        port->reply = "COM\r";
        hid->pluggedIn = c.pluggedIn;
        hid->claimed = c.claimed;
        state.UsbLinkActive = c.usb;
        if (c.device) {
            state.CurrentHidDevice = hid;
        }
        if (c.com) {
            useSerial();
        }
        sleeper.clear();

        const std::string reply = exchange("Q1\r");

        switch (c.route) {
        case Route::Hid:
            EXPECT_EQ(reply, HidReplyForm("HID\r"));
            EXPECT_TRUE(port->written.empty());
            break;
        case Route::Serial:
            EXPECT_EQ(reply, "COM\r");
            // A HID device that is passed over is not even opened: its call list stays empty.
            EXPECT_TRUE(hid->calls.empty());
            break;
        case Route::None:
            EXPECT_EQ(reply, "");
            EXPECT_TRUE(hid->calls.empty());
            EXPECT_TRUE(port->written.empty());
            EXPECT_EQ(port->reads, 0);
            // With no link the exchange returns at once, without the pause that follows a write.
            EXPECT_TRUE(sleeper.sleeps().empty());
            break;
        }
        // Falling back to the serial link, or finding no link at all, is not logged as a failure.
        EXPECT_TRUE(logLines.empty());
    }
}

} // namespace
