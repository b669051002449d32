#pragma once

#include "Clock.h"
#include "UpsState.h"

#include <QThread>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

namespace zorvanta::monitoring {

// The polling thread: once per refresh interval it sends the status query over the active
// link (or reads the remote UPS's status from its server), stores the reply as the data stream with
// its time, and hands over to the main thread, which evaluates it. It polls only while
// MonitoringActive is set.
class ReadData : public QThread {
    Q_OBJECT

public:
    static constexpr int kStoppedExitCode = 170;
    static constexpr std::size_t kBufferSize = 256;
    static constexpr std::chrono::milliseconds kPauseStep{300};
    static constexpr std::chrono::milliseconds kReplyDelay{500};
    static constexpr std::chrono::milliseconds kSerialCompletionWait{2000};
    // Input reports the HID layer keeps while the reply comes in.
    static constexpr std::size_t kHidReplyQueueLength = 12;

    // Called on the polling thread after a successful poll, with the mutex released; it must
    // not return before the evaluation on the main thread has finished.
    using HandOff = std::function<void()>;

    ReadData(SharedUpsState& state, platform::Sleeper& sleeper, const platform::Clock& clock,
             HandOff handOff, QObject* parent = nullptr);
    ~ReadData() override;

    // Called on the polling thread, like the hand-off, after a poll made while monitoring that
    // failed: the main thread counts the polls that the UPS leaves without a reply.
    void SetFailedPollReport(HandOff report) { failedPollReport_ = std::move(report); }

    // Starts the loop at the lowest thread priority that is still always scheduled.
    void Start();

    // Asks the loop to end; it looks at the request only during its pause, so a poll that has
    // begun is completed and handed over first.
    void RequestStop() { stopRequested_ = true; }
    bool StopRequested() const { return stopRequested_.load(); }

    // Requests the stop and waits for the thread to end while serving the hand-offs that are
    // sent to the calling (main) thread, so that a poll in flight completes first. With a
    // limit: false when the thread has not ended by then (a poll that hangs); such a thread,
    // left to end by itself, hands nothing over any more.
    void StopAndWait();
    bool StopAndWait(std::chrono::milliseconds limit);

    // The loop; ends with kStoppedExitCode when a stop was requested.
    void Execute();

    // One poll: takes the mutex, queries the UPS over the active link, stores the stream.
    // Returns whether the poll succeeded (whether there is something to hand over), and the
    // refresh interval read under the same lock.
    struct PollOutcome {
        bool succeeded = false;
        bool attempted = false; // monitoring was active: the UPS was asked
        bool noQuery = false;   // monitoring active but neither query supported
        std::int32_t refreshIntervalMs = SharedUpsState::kDefaultRefreshIntervalMs;
    };
    PollOutcome Poll();

    // Sleeps the pause after a poll in 300 ms steps, looking for a stop request after each.
    void Pause(std::int32_t refreshIntervalMs);

    int exitCode() const { return exitCode_.load(); }

protected:
    void run() override;

private:
    bool pollHid(platform::HidDevice& device, std::string_view query,
                 std::span<std::uint8_t> buffer);
    bool pollSerial(platform::SerialPort& port, std::string_view query,
                    std::span<std::uint8_t> buffer);
    PollOutcome pollRemote(RemoteStatusSource& remote);

    SharedUpsState& state_;
    platform::Sleeper& sleeper_;
    const platform::Clock& clock_;
    HandOff handOff_;
    HandOff failedPollReport_;
    std::atomic<bool> stopRequested_{false};
    std::atomic<bool> handOffsAbandoned_{false};
    std::atomic<int> exitCode_{0};
};

} // namespace zorvanta::monitoring
