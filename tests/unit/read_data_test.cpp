/*
 * Drives the status poller against scripted ports, a recording sleeper and a fixed clock, so the
 * tests need neither hardware nor real waiting. PollingTest owns the shared state from which the
 * poller chooses its link and into which it writes its results; a test picks a link, scripts the
 * reply and calls Pause, Poll or Execute. Poll makes a single exchange and returns an outcome.
 * Execute alternates polls and pauses, sends successes to the hand-off and failures to the
 * failed-poll report, and ends on a stop request or when no query is supported. ScriptedRemoteUps
 * plays a remote server and checks the locking.
 */
#include "Fakes.h"
#include "ReadData.h"

#include <atomic>
#include <future>
#include <gtest/gtest.h>
#include <thread>

using namespace std::chrono_literals;
using zorvanta::monitoring::ReadData;
using zorvanta::monitoring::SharedUpsState;
using zorvanta::testing::FixedClock;
using zorvanta::testing::RecordingSleeper;
using zorvanta::testing::ScriptedHidDevice;
using zorvanta::testing::ScriptedSerialPort;

namespace {

constexpr std::string_view kStatusReply = "(228.0 228.0 228.0 011 50.0 13.5 25.0 00001001\r";
// The stored form of the reply above: the closing carriage return becomes '#', and a line feed
// after it is dropped.
constexpr std::string_view kStatusStream = "(228.0 228.0 228.0 011 50.0 13.5 25.0 00001001#";

class PollingTest : public ::testing::Test {
protected:
    PollingTest()
        : clock(QDateTime(QDate(2026, 12, 15), QTime(10, 30, 0))),
          reader(state, sleeper, clock, [this] { ++handOffs; }) {
        // A poller set up this way would send Q1 but has no link yet, so tests that poll choose
        // one with useSerial or useHid or set the state themselves.
        state.MonitoringActive = true;
        state.Q1Supported = true;
        reader.SetFailedPollReport([this] { ++failedPolls; });
    }

    void useSerial() {
        state.ComLinkActive = true;
        // The state shares ownership of the port, so a test can still change the reply and inspect
        // what was written after this call.
        state.ComHandle = port;
    }
    void useHid() {
        state.UsbLinkActive = true;
        state.CurrentHidDevice = hid;
    }

    // Members are built in declaration order and destroyed in reverse. The reader is handed the
    // state, sleeper and clock and its callbacks count in the two atomics, so all of these must
    // stay declared before it.
    SharedUpsState state;
    RecordingSleeper sleeper;
    FixedClock clock;
    std::atomic<int> handOffs{0};
    std::atomic<int> failedPolls{0};
    ReadData reader;
    std::shared_ptr<ScriptedSerialPort> port = std::make_shared<ScriptedSerialPort>();
    std::shared_ptr<ScriptedHidDevice> hid = std::make_shared<ScriptedHidDevice>();
};

// The number of steps is the interval divided by 300 ms, rounded up: 1000 ms gives 3.33 and so 4
// steps, 301 ms gives 2. Zero and negative intervals still cost one step, which keeps the loop
// from spinning.
TEST_F(PollingTest, PauseIsTheIntervalIn300msStepsRoundedUpAndAtLeastOne) {
    const struct {
        std::int32_t intervalMs;
        std::size_t steps;
    } cases[] = {{3000, 10}, {1000, 4}, {60000, 200}, {300, 1}, {301, 2}, {0, 1}, {-5, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.intervalMs);
        sleeper.clear();
        reader.Pause(c.intervalMs);
        EXPECT_EQ(sleeper.sleeps().size(), c.steps);
        EXPECT_EQ(sleeper.count(300ms), c.steps);
    }
}

// A full 60 s pause would take 200 steps. The stop comes from the callback after the third one, so
// a fourth sleep would mean that the flag is not checked between steps.
TEST_F(PollingTest, StopRequestEndsThePauseAfterTheCurrentStep) {
    sleeper.afterSleep = [&](auto) {
        if (sleeper.sleeps().size() == 3) {
            reader.RequestStop();
        }
    };
    reader.Pause(60000);
    EXPECT_EQ(sleeper.sleeps().size(), 3u);
}

TEST_F(PollingTest, SerialPollSendsQ1WaitsAndStoresTheStreamWithItsTime) {
    useSerial();
    port->reply = std::string(kStatusReply) + "\n";
    const auto outcome = reader.Poll();
    EXPECT_TRUE(outcome.succeeded);
    ASSERT_EQ(port->written.size(), 1u);
    EXPECT_EQ(port->written[0], "Q1\r");
    // The 500 ms lie between sending the query and reading the reply, to give the UPS time to
    // answer.
    EXPECT_EQ(sleeper.sleeps(), std::vector{500ms});
    EXPECT_EQ(state.DataStream, kStatusStream);
    EXPECT_EQ(state.DataTime, clock.now());
    EXPECT_EQ(outcome.refreshIntervalMs, 3000);
}

TEST_F(PollingTest, TheQueryIsQ1WhenSupportedElseQS) {
    useSerial();
    port->reply = kStatusReply;
    // With both queries supported Q1 wins; QS is sent only after Q1 has been switched off for the
    // second poll.
    state.QSSupported = true;
    reader.Poll();
    state.Q1Supported = false;
    reader.Poll();
    EXPECT_EQ(port->written, (std::vector<std::string>{"Q1\r", "QS\r"}));
}

// An empty writeCount leaves the write alone, while 0 makes it fail, and then no read is tried at
// all. A write that is merely not seen to complete does not fail the poll. The "old" stream must
// be gone after each failure, so that stale readings are not taken for new ones.
TEST_F(PollingTest, SerialFailuresEmptyTheStreamButStillStampTheTime) {
    const struct {
        const char* name;
        std::optional<std::size_t> writeCount;
        bool writeNotSeen;
        bool failRead;
        std::string reply;
        bool succeeded;
        int reads;
    } cases[] = {
        {"nothing written", 0, false, false, std::string(kStatusReply), false, 0},
        {"write not seen to complete: the read still follows",
         {},
         true,
         false,
         std::string(kStatusReply),
         true,
         1},
        {"nothing came back", {}, false, false, "", false, 1},
        {"read failed", {}, false, true, std::string(kStatusReply), false, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SharedUpsState fresh;
        fresh.MonitoringActive = true;
        fresh.Q1Supported = true;
        fresh.ComLinkActive = true;
        auto scripted = std::make_shared<ScriptedSerialPort>();
        scripted->writeCount = c.writeCount;
        scripted->writeNotSeen = c.writeNotSeen;
        scripted->failRead = c.failRead;
        scripted->reply = c.reply;
        fresh.ComHandle = scripted;
        fresh.DataStream = "old";
        // An empty hand-off will do, since Poll is called directly and only its outcome and the
        // state are examined.
        ReadData poller(fresh, sleeper, clock, {});
        EXPECT_EQ(poller.Poll().succeeded, c.succeeded);
        EXPECT_EQ(scripted->reads, c.reads);
        EXPECT_EQ(fresh.DataStream, c.succeeded ? std::string(kStatusStream) : std::string());
        EXPECT_EQ(fresh.DataTime, clock.now());
    }
}

// The reply of 47 characters fills five reports of 8 and part of a sixth. The query report starts
// with a zero byte, followed by "Q1" and a carriage return in ASCII, padded with zeros to 9 bytes.
TEST_F(PollingTest, HidPollSendsOneReportAndJoinsTheReplyReports) {
    useHid();
    hid->queueReply(kStatusReply); // 47 characters: six reports
    ASSERT_EQ(hid->input.size(), 6u);
    const auto outcome = reader.Poll();
    EXPECT_TRUE(outcome.succeeded);
    ASSERT_EQ(hid->writtenReports.size(), 1u);
    EXPECT_EQ(hid->writtenReports[0],
              (zorvanta::platform::HidReport{0x00, 0x51, 0x31, 0x0D, 0, 0, 0, 0, 0}));
    EXPECT_EQ(state.DataStream, kStatusStream);
    EXPECT_EQ(state.DataTime, clock.now());
    EXPECT_EQ(sleeper.sleeps(), std::vector{500ms});
    // The order matters: old input is discarded before the query goes out, so that it cannot be
    // taken for the answer, and the writing handle is closed before the device is opened for
    // reading.
    EXPECT_EQ(hid->calls,
              (std::vector<std::string>{"openForWriting", "discardInput", "writeReport",
                                        "closeWriting", "openForReading", "setInputQueueLength 12",
                                        "cancelRead", "closeReading"}));
}

// Each report adds 8 characters, so 28 reports give 224. A device that never stops sending must
// not keep the poll going or overrun the buffer.
TEST_F(PollingTest, HidReadingStopsWhenNoRoomForAnotherReportIsLeft) {
    useHid();
    hid->endless = true;
    EXPECT_TRUE(reader.Poll().succeeded);
    EXPECT_EQ(hid->reportsRead, 28);
    EXPECT_EQ(state.DataStream, std::string(224, 'x'));
}

// This differs from the serial link, where an empty reply is a failed poll. The old stream is
// replaced by an empty one all the same.
TEST_F(PollingTest, HidDeviceThatSendsNothingGivesASuccessfulEmptyPoll) {
    useHid();
    state.DataStream = "old";
    EXPECT_TRUE(reader.Poll().succeeded);
    EXPECT_EQ(state.DataStream, "");
}

// Unlike a serial failure, a device that cannot be opened changes neither the stream nor its time.
// A reply is queued in both rounds, so the failure can only come from the opening.
TEST_F(PollingTest, HidDeviceThatCannotBeOpenedLeavesTheStreamAlone) {
    useHid();
    const QDateTime before(QDate(2020, 1, 1), QTime(0, 0));
    for (const bool writing : {true, false}) {
        SCOPED_TRACE(writing ? "for writing" : "for reading");
        hid->canOpenForWriting = !writing;
        hid->canOpenForReading = writing;
        hid->queueReply(kStatusReply);
        state.DataStream = "old";
        state.DataTime = before;
        EXPECT_FALSE(reader.Poll().succeeded);
        EXPECT_EQ(state.DataStream, "old");
        EXPECT_EQ(state.DataTime, before);
    }
}

// USB is used when its link is active and the device is both plugged in and claimed; otherwise the
// serial link takes over if it is active. With monitoring off neither is touched, even though both
// would be available.
TEST_F(PollingTest, LinkChoice) {
    port->reply = kStatusReply;
    hid->queueReply(kStatusReply);
    state.ComHandle = port;
    state.CurrentHidDevice = hid;
    const struct {
        const char* name;
        bool monitoring, usb, pluggedIn, claimed, com;
        bool hidUsed, serialUsed;
    } cases[] = {
        {"USB preferred", true, true, true, true, true, true, false},
        {"unplugged: serial", true, true, false, true, true, false, true},
        {"not claimed: serial", true, true, true, false, true, false, true},
        {"no link at all", true, false, true, true, false, false, false},
        {"not monitoring", false, true, true, true, true, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        state.MonitoringActive = c.monitoring;
        state.UsbLinkActive = c.usb;
        state.ComLinkActive = c.com;
        hid->pluggedIn = c.pluggedIn;
        hid->claimed = c.claimed;
        hid->writtenReports.clear();
        port->written.clear();
        const bool succeeded = reader.Poll().succeeded;
        EXPECT_EQ(!hid->writtenReports.empty(), c.hidUsed);
        EXPECT_EQ(!port->written.empty(), c.serialUsed);
        EXPECT_EQ(succeeded, c.hidUsed || c.serialUsed);
    }
}

// A failed poll is reported on its own, so that the main thread can count the polls the UPS
// leaves unanswered.
TEST_F(PollingTest, LoopHandsOverOnlySuccessfulPollsAfterReleasingTheMutex) {
    useSerial();
    port->reply = kStatusReply;
    bool mutexFreeDuringHandOff = false;
    int polls = 0;
    ReadData loop(state, sleeper, clock, [&] {
        // Another thread must be able to take the lock while the evaluation runs.
        mutexFreeDuringHandOff = std::async(std::launch::async, [&] {
                                     // The attempt runs on a second thread because a thread must
                                     // not try a std::mutex it already holds. With lock() instead
                                     // of try_lock(), a mutex still held by the poller would
                                     // deadlock, as the poller waits in get().
                                     const bool taken = state.DataZRVTMutex.try_lock();
                                     if (taken) {
                                         state.DataZRVTMutex.unlock();
                                     }
                                     return taken;
                                 }).get();
        ++handOffs;
    });
    loop.SetFailedPollReport([&] { ++failedPolls; });
    // Polls one and three succeed and give two hand-offs; poll two goes to the failed-poll report.
    // The stop arrives in the middle of the third poll, which is still completed and handed over.
    port->duringRead = [&] {
        ++polls;
        port->reply = polls == 2 ? "" : std::string(kStatusReply); // the second poll fails
        if (polls == 3) {
            loop.RequestStop();
        }
    };
    loop.Execute();
    EXPECT_EQ(polls, 3);
    EXPECT_EQ(handOffs, 2);
    EXPECT_EQ(failedPolls, 1);
    EXPECT_TRUE(mutexFreeDuringHandOff);
    EXPECT_EQ(loop.exitCode(), ReadData::kStoppedExitCode);
}

TEST_F(PollingTest, StopDuringAPollCompletesAndHandsItOverThenEndsWithinOneStep) {
    useSerial();
    port->reply = kStatusReply;
    port->duringRead = [&] {
        reader.RequestStop();
    };
    reader.Execute();
    EXPECT_EQ(handOffs, 1);
    // One pause step still runs after the hand-off before the loop ends. The 500 ms wait for the
    // reply is counted apart from it.
    EXPECT_EQ(sleeper.count(300ms), 1u);
    EXPECT_EQ(reader.exitCode(), 170);
}

TEST_F(PollingTest, NothingHappensWhileMonitoringIsOff) {
    useSerial();
    state.MonitoringActive = false;
    int pauses = 0;
    sleeper.afterSleep = [&](auto) {
        // A pause of 60 s is 200 steps, so the loop passes through three rounds without polling
        // before it is stopped.
        if (++pauses == 200 * 3) { // three full 60 s intervals
            reader.RequestStop();
        }
    };
    state.RefreshIntervalMs = 60000;
    reader.Execute();
    EXPECT_EQ(handOffs, 0);
    EXPECT_EQ(failedPolls, 0) << "no poll was made";
    EXPECT_TRUE(port->written.empty());
    EXPECT_EQ(reader.exitCode(), 170);
}

// No stop is requested here: the loop has to end by itself, and its exit code must differ from
// that of a requested stop. If it kept running, the test would hang.
TEST_F(PollingTest, LoopEndsWhenNoQueryIsSupported) {
    useSerial();
    state.Q1Supported = false;
    reader.Execute();
    EXPECT_TRUE(port->written.empty());
    EXPECT_EQ(handOffs, 0);
    EXPECT_NE(reader.exitCode(), ReadData::kStoppedExitCode);
}

// A remote UPS's server that answers with a scripted status; while it is asked, it looks
// whether another thread could take the data mutex meanwhile.
class ScriptedRemoteUps final : public zorvanta::monitoring::RemoteStatusSource {
public:
    explicit ScriptedRemoteUps(SharedUpsState& state) : state_(state) {}
    std::optional<zorvanta::monitoring::RemoteStatus>
    ReadStatus(const std::atomic<bool>& abandoned) override {
        // Copies the flag as it stands at the moment of the call, so the test can see whether a
        // stop had reached the read.
        abandonedWhenAsked = abandoned;
        mutexFreeWhileAsked = std::async(std::launch::async, [this] {
                                  const bool taken = state_.DataZRVTMutex.try_lock();
                                  if (taken) {
                                      state_.DataZRVTMutex.unlock();
                                  }
                                  return taken;
                              }).get();
        return status;
    }
    bool HasAnswered() const override { return false; }
    QString UpsAddress() const override { return QStringLiteral("ups@nas"); }
    // Left empty, this plays a server that cannot be reached.
    std::optional<zorvanta::monitoring::RemoteStatus> status;
    bool mutexFreeWhileAsked = false;
    bool abandonedWhenAsked = false;

private:
    SharedUpsState& state_;
};

TEST_F(PollingTest, RemotePollAsksTheServerWithoutTheMutexAndStoresItsStatus) {
    auto remote = std::make_shared<ScriptedRemoteUps>(state);
    state.RemoteLinkActive = true;
    state.RemoteUps = remote;
    // The remote link is polled even with Q1 switched off, since the server is asked for a status
    // and no query is sent to a port.
    state.Q1Supported = false;
    remote->status.emplace();
    remote->status->Readings[0] = "230";
    remote->status->Flags[0] = true;

    auto outcome = reader.Poll();
    EXPECT_TRUE(outcome.succeeded);
    EXPECT_TRUE(remote->mutexFreeWhileAsked);
    // The remote status is written in the form of a serial reply: seven readings, with "--.-" for
    // each absent one, then the eight flags as digits.
    EXPECT_EQ(state.DataStream, "(230 --.- --.- --.- --.- --.- --.- 10000000#");
    EXPECT_EQ(state.RemoteReading, remote->status);
    EXPECT_EQ(state.DataTime, clock.now());

    // A server that cannot be reached: a poll that counts, without a reply.
    remote->status.reset();
    outcome = reader.Poll();
    EXPECT_TRUE(outcome.attempted);
    EXPECT_FALSE(outcome.succeeded);
    EXPECT_TRUE(state.DataStream.empty());
    EXPECT_FALSE(state.RemoteReading.has_value());

    // The serial link after the remote one: no remote status is left behind.
    remote->status.emplace();
    // This poll only puts a remote status into the state, so that the serial poll below has
    // something to clear.
    reader.Poll();
    state.RemoteLinkActive = false;
    useSerial();
    state.Q1Supported = true;
    port->reply = std::string(kStatusReply) + "\n";
    EXPECT_TRUE(reader.Poll().succeeded);
    EXPECT_FALSE(state.RemoteReading.has_value());
}

// The scripted status is empty, which would otherwise count as a failed poll and clear the stream.
// Because the stop was requested first, the poll counts as not attempted and the state keeps its
// old data.
TEST_F(PollingTest, ARemoteReadGivenUpForTheStopCountsAsNoPoll) {
    auto remote = std::make_shared<ScriptedRemoteUps>(state);
    state.RemoteLinkActive = true;
    state.RemoteUps = remote;
    state.Q1Supported = false;
    state.DataStream = "kept";
    reader.RequestStop();
    const auto outcome = reader.Poll();
    EXPECT_TRUE(remote->abandonedWhenAsked) << "the read learns of the stop";
    EXPECT_FALSE(outcome.attempted);
    EXPECT_EQ(state.DataStream, "kept");
}

} // namespace
