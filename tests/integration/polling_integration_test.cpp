// The polling thread against the UPS simulator: over a pseudo-terminal opened as the serial
// port, and over the simulated HID bus.

#include "Fakes.h"
#include "ReadData.h"
#include "UpsSimulatorProcess.h"
#include "sim/SimHidBus.h"

#include <QDeadlineTimer>
#include <algorithm>
#include <condition_variable>
#include <future>
#include <gtest/gtest.h>
#include <mutex>

using namespace std::chrono_literals;
using zorvanta::monitoring::FormDataStream;
using zorvanta::monitoring::ReadData;
using zorvanta::monitoring::SharedUpsState;
using zorvanta::monitoring::StreamSnapshot;
using zorvanta::platform::HidDevice;
using zorvanta::platform::HidReport;
using zorvanta::platform::kHidReportSize;
using zorvanta::platform::SimHidBus;
using zorvanta::testing::BytesOfHex;
using zorvanta::testing::FixedClock;
using zorvanta::testing::RecordingSleeper;
using zorvanta::testing::TempDirectory;
using zorvanta::testing::UpsSimulatorProcess;

namespace {

using SteadyClock = std::chrono::steady_clock;

// The closing # stands where the reply's CR was, so a # in a stored stream marks a complete reply.
// The stream has 47 characters: 46 of text and this one.
constexpr std::string_view kStatusStream = "(228.0 228.0 228.0 011 50.0 13.5 25.0 00001001#";
// What the simulator's half and vanish modes let through: 23 of the 47 bytes, no CR.
constexpr std::string_view kHalfStatus = "(228.0 228.0 228.0 011 ";
constexpr auto kWait = UpsSimulatorProcess::kWait;
// The polling thread runs at idle priority and may wait long for a core on a busy machine.
constexpr auto kThreadWait = 30s;

// The device on the simulated bus, passed through; it notes what the poll did with it.
class ObservedHidDevice final : public HidDevice {
public:
    // Shares ownership with the bus's own pointer, which may already be claimed: linkOverHidBus
    // claims the device before wrapping it.
    explicit ObservedHidDevice(std::shared_ptr<HidDevice> device) : device_(std::move(device)) {}

    std::uint16_t vendorId() const override { return device_->vendorId(); }
    std::uint16_t productId() const override { return device_->productId(); }
    std::string productName() const override { return device_->productName(); }
    bool isPluggedIn() const override { return device_->isPluggedIn(); }
    bool isClaimed() const override { return device_->isClaimed(); }
    bool claim() override { return device_->claim(); }
    void unclaim() override { device_->unclaim(); }
    bool openForWriting() override { return device_->openForWriting(); }
    // Noted before it is passed on, so a report whose write fails is counted too.
    bool writeReport(const HidReport& report) override {
        writtenReports.push_back(report);
        return device_->writeReport(report);
    }
    void closeWriting() override { device_->closeWriting(); }
    bool openForReading() override { return device_->openForReading(); }
    // Only a read that returns a full report is timed, after it has returned. Timeouts, errors and
    // short reads leave no entry, so the size of reportTimes is the number of whole reports
    // received.
    int readReport(std::span<std::uint8_t> buffer, std::chrono::milliseconds timeout) override {
        const int count = device_->readReport(buffer, timeout);
        if (count == static_cast<int>(kHidReportSize)) {
            reportTimes.push_back(SteadyClock::now());
        }
        return count;
    }
    bool cancelRead() override { return device_->cancelRead(); }
    void closeReading() override { device_->closeReading(); }
    void discardInput() override { device_->discardInput(); }
    void setInputQueueLength(std::size_t reports) override {
        device_->setInputQueueLength(reports);
    }
    std::string lastError() const override { return device_->lastError(); }

    // Neither list has a lock. The HID tests call Poll() on the test's own thread and look at the
    // lists after it has returned; a test with a real polling thread must wait for its end first.
    std::vector<HidReport> writtenReports;
    std::vector<SteadyClock::time_point> reportTimes; // one per input report read

    // The bus announces the wrapped pointer, not this wrapper, so waitForRemoval must be given
    // this one to find a match.
    const std::shared_ptr<HidDevice>& device() const { return device_; }

private:
    std::shared_ptr<HidDevice> device_;
};

// Devices coming and going on the bus, handed from its reader thread to the test.
class BusEvents {
public:
    // Both callbacks hold a bare this, so the object must stay in place and outlive the bus it is
    // given to.
    SimHidBus::Listener listener() {
        return {.arrival = [this](const std::shared_ptr<HidDevice>& device) { note(device, true); },
                .removal =
                    [this](const std::shared_ptr<HidDevice>& device) {
                        note(device, false);
                    }};
    }

    // The predicate runs once before any waiting, so a device that arrived earlier is found at
    // once. The search goes on to the end of the list, so of several matches the latest arrival
    // wins. Returns null when kWait runs out.
    std::shared_ptr<HidDevice> waitForArrival(std::uint16_t vendorId, std::uint16_t productId) {
        std::unique_lock lock(mutex_);
        std::shared_ptr<HidDevice> found;
        changed_.wait_for(lock, kWait, [&] {
            for (const auto& device : arrived_) {
                if (device->vendorId() == vendorId && device->productId() == productId) {
                    found = device;
                }
            }
            return found != nullptr;
        });
        return found;
    }

    // Compares pointers, not ids: a second device with the same vendor and product does not count.
    // Removals stay in the list, so one that came before the call is seen too.
    bool waitForRemoval(const std::shared_ptr<HidDevice>& device) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, kWait, [&] {
            return std::find(removed_.begin(), removed_.end(), device) != removed_.end();
        });
    }

private:
    // Runs on the bus's reader thread. The list changes under the mutex the waiters' predicates
    // hold, so no wake-up falls between their check and their sleep. A removal does not take the
    // device out of arrived_, so waitForArrival can still return one that has gone.
    void note(const std::shared_ptr<HidDevice>& device, bool arrived) {
        const std::lock_guard lock(mutex_);
        (arrived ? arrived_ : removed_).push_back(device);
        changed_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::shared_ptr<HidDevice>> arrived_;
    std::vector<std::shared_ptr<HidDevice>> removed_;
};

// Turns the hex of a SEND line into what the poll should have stored, using the program's own
// conversion. The tests also compare with kStatusStream, so a mistake in that conversion cannot
// hide by being on both sides.
std::string streamOfHex(std::string_view hex) {
    return FormDataStream(BytesOfHex(hex));
}

// NUL and everything from 0x80 up fail. An empty stream passes, so callers that need content must
// check for it separately.
bool onlyBytesFrom1To7F(std::string_view stream) {
    return std::all_of(stream.begin(), stream.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte >= 0x01 && byte <= 0x7F;
    });
}

class PollingIntegrationTest : public ::testing::Test {
protected:
    // Sets up monitoring without a link; each test then calls one of the two link helpers. The
    // clock stands still, which lets the tests compare DataTime with clock.now() exactly.
    PollingIntegrationTest() : clock(QDateTime(QDate(2026, 12, 15), QTime(10, 30, 0))) {
        state.MonitoringActive = true;
        state.Q1Supported = true;
    }

    // Starts the simulator on a pseudo-terminal and makes its slave the program's serial link.
    void linkOverPty(std::vector<std::string> options = {}) {
        options.insert(options.begin(), "--pty");
        simulator = std::make_unique<UpsSimulatorProcess>(std::move(options));
        // A failed ASSERT leaves only this helper, not the test. Callers therefore wrap the call
        // in ASSERT_NO_FATAL_FAILURE, or they would go on without a link.
        ASSERT_TRUE(simulator->isReady());
        auto opened = zorvanta::platform::openSerialPort(simulator->ptyPath());
        ASSERT_TRUE(opened.port) << opened.error;
        state.ComLinkActive = true;
        state.ComHandle = std::move(opened.port);
    }

    // Starts the simulator with its HID bus, joins it and claims the UPS as the link does.
    void linkOverHidBus(std::vector<std::string> options = {}) {
        ASSERT_TRUE(directory.isValid());
        // The flag and its path go in front as a pair, ahead of the test's own options.
        options.insert(options.begin(), {"--hid-bus", directory.file("hid")});
        simulator = std::make_unique<UpsSimulatorProcess>(std::move(options));
        ASSERT_TRUE(simulator->isReady());
        auto connected = SimHidBus::connect(directory.file("hid"), busEvents.listener());
        ASSERT_TRUE(connected.bus) << connected.error;
        bus = std::move(connected.bus);
        // Arrivals come in on the bus's thread, so the device may not be known yet when connect()
        // returns.
        const auto ups = busEvents.waitForArrival(0x0665, 0x5161);
        ASSERT_TRUE(ups);
        ASSERT_TRUE(ups->claim());
        // The poll sees only the wrapper, so its writes and reads are noted on their way to the
        // claimed device.
        hid = std::make_shared<ObservedHidDevice>(ups);
        state.UsbLinkActive = true;
        state.CurrentHidDevice = hid;
    }

    // One Poll() on this thread, timed.
    ReadData::PollOutcome timedPoll(SteadyClock::duration& took) {
        const auto start = SteadyClock::now();
        const auto outcome = reader.Poll();
        took = SteadyClock::now() - start;
        return outcome;
    }

    // Declared so that the bus ends before the listener's target, the simulator before its
    // directory.
    TempDirectory directory;
    std::unique_ptr<UpsSimulatorProcess> simulator;
    BusEvents busEvents;
    std::unique_ptr<SimHidBus> bus;
    std::shared_ptr<ObservedHidDevice> hid;
    SharedUpsState state;
    RecordingSleeper sleeper;
    FixedClock clock;
    std::atomic<int> handOffs{0};
    // Must stay the last member. It works on state, sleeper and clock by reference (hooks set on
    // sleeper later still take effect), so they must be built before it and destroyed after it.
    ReadData reader{state, sleeper, clock, [this] {
                        ++handOffs;
                    }};
};

TEST_F(PollingIntegrationTest, SerialPollStoresTheReplyTheSimulatorSent) {
    ASSERT_NO_FATAL_FAILURE(linkOverPty());
    // A leftover that the poll has to replace; without it, a poll that stored nothing would look
    // much like one that stored an empty stream.
    state.DataStream = "old";

    const auto outcome = reader.Poll();

    EXPECT_TRUE(outcome.succeeded);
    EXPECT_EQ(simulator->waitFor("RECV "), "RECV 51310D");
    const auto sent = simulator->waitFor("SEND ");
    ASSERT_TRUE(sent);
    // substr(5) drops the "SEND " in front of the hex.
    EXPECT_EQ(state.DataStream, streamOfHex(sent->substr(5)));
    EXPECT_EQ(state.DataStream, kStatusStream);
    EXPECT_EQ(state.DataTime, clock.now());
    EXPECT_EQ(sleeper.sleeps(), std::vector{500ms});
}

TEST_F(PollingIntegrationTest, SilentUpsGivesEmptyPollsThatAreNeverHandedOver) {
    ASSERT_NO_FATAL_FAILURE(linkOverPty({"--mode", "silent"}));
    state.DataStream = "old";
    // Ends the loop during the second reply delay, so exactly two queries go out. Without this
    // hook Execute() would not return, as it runs on the test's own thread and nobody else could
    // stop it.
    sleeper.afterSleep = [&](std::chrono::milliseconds duration) {
        if (duration == ReadData::kReplyDelay && sleeper.count(ReadData::kReplyDelay) == 2) {
            reader.RequestStop();
        }
    };

    reader.Execute();

    EXPECT_EQ(simulator->waitFor("RECV "), "RECV 51310D");
    EXPECT_EQ(simulator->waitFor("RECV "), "RECV 51310D");
    EXPECT_EQ(handOffs, 0);
    // An empty poll still overwrites the old stream and its time; only the hand-off is left out.
    EXPECT_EQ(state.DataStream, "");
    EXPECT_EQ(state.DataTime, clock.now());
    EXPECT_EQ(reader.exitCode(), ReadData::kStoppedExitCode);
}

TEST_F(PollingIntegrationTest, ThreadStoppedInAPollHandsItOverOnceWithTheMutexFreeThenEnds) {
    ASSERT_NO_FATAL_FAILURE(linkOverPty());
    std::optional<StreamSnapshot> seenByOtherThread;
    int handOffCount = 0;
    // A reader of its own, because this test needs another hand-off callback; the fixture's reader
    // stays idle.
    ReadData thread(state, sleeper, clock, [&] {
        ++handOffCount;
        // The main thread's evaluation takes the mutex while the polling thread waits here.
        seenByOtherThread =
            std::async(std::launch::async, [&]() -> std::optional<StreamSnapshot> {
                // try_lock and not lock: the polling thread waits in get() for this task, so if it
                // held the mutex, a blocking lock would hang both. The attempt needs a separate
                // thread, since a thread trying a mutex it already holds proves nothing about
                // others.
                if (!state.DataZRVTMutex.try_lock()) {
                    return std::nullopt;
                }
                StreamSnapshot snapshot{state.DataStream, state.DataTime, std::nullopt};
                state.DataZRVTMutex.unlock();
                return snapshot;
            }).get();
    });
    // The stop comes while the query is out and the reply not yet read.
    sleeper.afterSleep = [&](std::chrono::milliseconds duration) {
        if (duration == ReadData::kReplyDelay) {
            thread.RequestStop();
        }
    };

    thread.Start();
    // The results below are written on the polling thread without a lock; they may be read only
    // once it has ended.
    ASSERT_TRUE(thread.wait(QDeadlineTimer(std::chrono::milliseconds(kThreadWait))));

    EXPECT_EQ(thread.exitCode(), ReadData::kStoppedExitCode);
    EXPECT_EQ(handOffCount, 1);
    ASSERT_TRUE(seenByOtherThread.has_value()) << "the mutex was held during the hand-off";
    EXPECT_EQ(seenByOtherThread->DataStream, kStatusStream);
    EXPECT_EQ(seenByOtherThread->DataTime, clock.now());
    // The stop does not cut the poll short: the reply is read and handed over, and the thread ends
    // after the first pause step instead of waiting out the refresh interval.
    EXPECT_EQ(sleeper.sleeps(), (std::vector{ReadData::kReplyDelay, ReadData::kPauseStep}));
    EXPECT_EQ(simulator->waitFor("RECV "), "RECV 51310D");
}

TEST_F(PollingIntegrationTest, RealTimeLoopWaitsTheRefreshIntervalBetweenHandOffs) {
    ASSERT_NO_FATAL_FAILURE(linkOverPty());
    state.RefreshIntervalMs = 1000;
    zorvanta::platform::SystemSleeper systemSleeper;
    zorvanta::platform::SystemClock systemClock;
    std::mutex mutex;
    std::condition_variable handedOver;
    std::vector<SteadyClock::time_point> handOffTimes;
    ReadData thread(state, systemSleeper, systemClock, [&] {
        const std::lock_guard lock(mutex);
        handOffTimes.push_back(SteadyClock::now());
        handedOver.notify_all();
    });

    thread.Start();
    {
        // The inner scope frees the mutex before the thread is waited for. If it were still held,
        // a third hand-off would block in the callback and the thread could not end.
        std::unique_lock lock(mutex);
        ASSERT_TRUE(
            handedOver.wait_for(lock, kThreadWait, [&] { return handOffTimes.size() >= 2; }));
    }
    thread.RequestStop();
    ASSERT_TRUE(thread.wait(QDeadlineTimer(std::chrono::milliseconds(kThreadWait))));

    // With the thread ended, handOffTimes needs no lock. The gap checked below is at least 4 * 300
    // + 500 = 1700 ms.
    EXPECT_EQ(thread.exitCode(), ReadData::kStoppedExitCode);
    // 1000 ms is four pause steps of 300 ms, then the next poll waits its reply delay.
    EXPECT_GE(handOffTimes[1] - handOffTimes[0], 4 * ReadData::kPauseStep + ReadData::kReplyDelay);
    // Only the stream is compared, as the time comes from the real clock here.
    EXPECT_EQ(TakeStreamSnapshot(state).DataStream, kStatusStream);
}

TEST_F(PollingIntegrationTest, HidPollJoinsTheSixPacedReportsOfTheReply) {
    ASSERT_NO_FATAL_FAILURE(linkOverHidBus()); // the simulator's own report gap: 35 ms

    const auto outcome = reader.Poll();

    EXPECT_TRUE(outcome.succeeded);
    // A zero byte in front, the three bytes of the query, then zeros up to the nine bytes of a
    // report.
    const HidReport query{0x00, 0x51, 0x31, 0x0D, 0, 0, 0, 0, 0};
    EXPECT_EQ(hid->writtenReports, std::vector{query});
    EXPECT_EQ(simulator->waitFor("RECV "), "RECV 51310D");
    const auto sent = simulator->waitFor("SEND ");
    ASSERT_TRUE(sent);
    EXPECT_EQ(state.DataStream, streamOfHex(sent->substr(5)));
    EXPECT_EQ(state.DataStream, kStatusStream);
    EXPECT_EQ(state.DataTime, clock.now());
    // A report carries 8 bytes after its first, so 47 bytes need six: five full ones and 7 bytes
    // in the last. ASSERT, because front() and back() below need entries. Six reports have five
    // gaps, and 25 ms for each leaves slack under the simulator's 35 ms.
    ASSERT_EQ(hid->reportTimes.size(), 6U);
    // The reports came one gap apart and each read waited for the next one.
    EXPECT_GE(hid->reportTimes.back() - hid->reportTimes.front(), 5 * 25ms);
}

TEST_F(PollingIntegrationTest, HidPollOfAStreamingUpsEndsAfter28Reports) {
    ASSERT_NO_FATAL_FAILURE(linkOverHidBus({"--mode", "stream"}));
    SteadyClock::duration took{};

    const auto outcome = timedPoll(took);

    EXPECT_TRUE(outcome.succeeded);
    // 28 reports of 9 bytes fill 252 of the 256 bytes; there is no room for another.
    EXPECT_EQ(hid->reportTimes.size(), 28U);
    EXPECT_LE(state.DataStream.size(), 255U);
    // The reports flow without a break: the stream is the tail of a reply, from where the
    // read came in, up to its end.
    EXPECT_FALSE(state.DataStream.empty());
    // "25.0 00001001#" would pass; a stream that ran on into a second reply would not. An empty
    // one would pass as well, hence the check before.
    EXPECT_TRUE(kStatusStream.ends_with(state.DataStream)) << state.DataStream;
    EXPECT_LT(took, 20s);
}

// Noise, half replies and a device that goes away in the middle of a reply.
struct NoiseCase {
    const char* transport; // "pty" or "hid"
    const char* mode;
    std::optional<std::string_view> stream; // what is left of the reply; unset for random bytes
    bool linkGoesAway;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// NoiseCase. Without it a failure would show the case as raw bytes.
void PrintTo(const NoiseCase& c, std::ostream* out) {
    *out << c.transport << ' ' << c.mode;
}

class NoisyUpsTest : public PollingIntegrationTest,
                     public ::testing::WithParamInterface<NoiseCase> {};

TEST_P(NoisyUpsTest, PollEndsInTimeWithOnlyPrintableBytesKept) {
    const NoiseCase& c = GetParam();
    // Wrapped in a string_view because == on two char pointers compares addresses, not text.
    if (std::string_view(c.transport) == "pty") {
        ASSERT_NO_FATAL_FAILURE(linkOverPty({"--mode", c.mode}));
    } else {
        ASSERT_NO_FATAL_FAILURE(linkOverHidBus({"--mode", c.mode}));
    }
    SteadyClock::duration took{};

    const auto outcome = timedPoll(took);

    EXPECT_LT(took, 2500ms);
    // Success speaks for the link, not the reply: noise and half a reply count as a successful
    // poll, even when the device vanishes in the middle.
    EXPECT_TRUE(outcome.succeeded);
    EXPECT_TRUE(onlyBytesFrom1To7F(state.DataStream)) << state.DataStream;
    // Without its CR no reply is complete, and noise never holds one.
    EXPECT_EQ(state.DataStream.find('#'), std::string::npos) << state.DataStream;
    if (c.stream) {
        EXPECT_EQ(state.DataStream, *c.stream);
    } else {
        EXPECT_FALSE(state.DataStream.empty());
    }

    // Waits until the loss has really happened, since a poll sent earlier could still find the
    // link up. The next poll must then fail, and within the same time limit.
    if (c.linkGoesAway) {
        if (std::string_view(c.transport) == "pty") {
            ASSERT_TRUE(simulator->waitFor("PTY-CLOSED"));
        } else {
            ASSERT_TRUE(busEvents.waitForRemoval(hid->device()));
        }
        const auto again = timedPoll(took);
        EXPECT_LT(took, 2500ms);
        EXPECT_FALSE(again.succeeded);
    }
}

INSTANTIATE_TEST_SUITE_P(DeviceModes, NoisyUpsTest,
                         ::testing::Values(NoiseCase{"pty", "garbage", std::nullopt, false},
                                           NoiseCase{"pty", "half", kHalfStatus, false},
                                           NoiseCase{"pty", "vanish", kHalfStatus, true},
                                           NoiseCase{"hid", "garbage", std::nullopt, false},
                                           NoiseCase{"hid", "half", kHalfStatus, false},
                                           NoiseCase{"hid", "vanish", kHalfStatus, true}),
                         [](const ::testing::TestParamInfo<NoiseCase>& testCase) {
                             // Gives names such as pty_garbage. GoogleTest requires them to be
                             // unique and made of letters, digits and underscores, so a mode with
                             // a hyphen would not do here.
                             return std::string(testCase.param.transport) + '_' +
                                    testCase.param.mode;
                         });

} // namespace
