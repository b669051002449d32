#include "ReadData.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <algorithm>
#include <array>
#include <vector>

namespace zorvanta::monitoring {

ReadData::ReadData(SharedUpsState& state, platform::Sleeper& sleeper, const platform::Clock& clock,
                   HandOff handOff, QObject* parent)
    : QThread(parent), state_(state), sleeper_(sleeper), clock_(clock),
      handOff_(std::move(handOff)) {}

ReadData::~ReadData() {
    if (isRunning()) {
        StopAndWait();
    }
}

void ReadData::Start() {
    // The lowest priority of the ordinary class, not the idle class: on Linux an idle-class
    // thread runs only while no other thread wants the CPU, so a busy machine would not poll
    // its UPS at all, a power failure included.
    start(QThread::LowestPriority);
}

void ReadData::StopAndWait() {
    StopAndWait(std::chrono::milliseconds::max());
}

bool ReadData::StopAndWait(std::chrono::milliseconds limit) {
    RequestStop();
    // A hand-off in flight waits for the main thread; serve it until the loop reaches its
    // pause and sees the request.
    const bool onOwnThread = QThread::currentThread() == thread();
    const QDeadlineTimer deadline = limit == std::chrono::milliseconds::max()
                                        ? QDeadlineTimer(QDeadlineTimer::Forever)
                                        : QDeadlineTimer(limit);
    while (!wait(QDeadlineTimer(10))) {
        if (onOwnThread) {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
        }
        if (deadline.hasExpired()) {
            // Nobody waits for its polls any more: from now on it hands nothing over.
            handOffsAbandoned_ = true;
            return false;
        }
    }
    return true;
}

void ReadData::run() {
    Execute();
}

void ReadData::Execute() {
    for (;;) {
        const PollOutcome outcome = Poll();
        if (outcome.noQuery) {
            return;
        }
        if (handOffsAbandoned_) {
            return;
        }
        if (outcome.succeeded) {
            if (handOff_) {
                handOff_();
            }
        } else if (outcome.attempted && failedPollReport_) {
            failedPollReport_();
        }
        Pause(outcome.refreshIntervalMs);
        if (StopRequested()) {
            exitCode_ = kStoppedExitCode;
            return;
        }
    }
}

ReadData::PollOutcome ReadData::Poll() {
    std::shared_ptr<RemoteStatusSource> remote;
    {
        const std::lock_guard lock(state_.DataZRVTMutex);
        if (state_.MonitoringActive && state_.RemoteLinkActive) {
            remote = state_.RemoteUps;
        }
    }
    if (remote) {
        return pollRemote(*remote);
    }
    const std::lock_guard lock(state_.DataZRVTMutex);
    PollOutcome outcome;
    if (state_.MonitoringActive) {
        outcome.attempted = true;
        state_.RemoteReading.reset();
        std::vector<std::uint8_t> buffer(kBufferSize);
        std::string_view query;
        if (state_.Q1Supported) {
            query = kQueryQ1;
        } else if (state_.QSSupported) {
            query = kQueryQS;
        } else {
            // Detection never starts monitoring without a query; nothing sensible is left to do.
            outcome.noQuery = true;
            return outcome;
        }

        const auto& hid = state_.CurrentHidDevice;
        if (state_.UsbLinkActive && hid && hid->isPluggedIn() && hid->isClaimed()) {
            outcome.succeeded = pollHid(*hid, query, buffer);
        } else if (state_.ComLinkActive && state_.ComHandle) {
            outcome.succeeded = pollSerial(*state_.ComHandle, query, buffer);
        }
    }
    outcome.refreshIntervalMs = state_.RefreshIntervalMs;
    return outcome;
}

bool ReadData::pollHid(platform::HidDevice& device, std::string_view query,
                       std::span<std::uint8_t> buffer) {
    platform::HidReport report{};
    std::copy(query.begin(), query.end(), report.begin() + 1);

    if (!device.openForWriting()) {
        return false;
    }
    // Nothing queued from before the query may join its reply.
    device.discardInput();
    device.writeReport(report);
    device.closeWriting();

    sleeper_.sleepFor(kReplyDelay);

    if (!device.openForReading()) {
        return false;
    }
    device.setInputQueueLength(kHidReplyQueueLength);
    const std::size_t bytesRead = platform::ReadInputReports(device, buffer);
    std::string stream = FormDataStream(buffer.first(bytesRead));
    device.cancelRead();
    device.closeReading();

    state_.DataStream = std::move(stream);
    state_.DataTime = clock_.now();
    // A device that sent nothing still counts: the evaluation shows that a poll took place.
    return true;
}

bool ReadData::pollSerial(platform::SerialPort& port, std::string_view query,
                          std::span<std::uint8_t> buffer) {
    std::copy(query.begin(), query.end(), buffer.begin());

    // A write that could not be started, or whose completion was not seen, still gets a read.
    const std::size_t written =
        port.write(buffer.first(query.size()), kSerialCompletionWait).value_or(query.size());

    std::string stream;
    bool succeeded = false;
    if (written != 0) {
        sleeper_.sleepFor(kReplyDelay);
        const std::size_t bytesRead = port.read(buffer, kSerialCompletionWait).value_or(0);
        if (bytesRead != 0) {
            stream = FormDataStream(buffer.first(bytesRead));
            succeeded = true;
        }
    }
    state_.DataStream = std::move(stream);
    state_.DataTime = clock_.now();
    return succeeded;
}

ReadData::PollOutcome ReadData::pollRemote(RemoteStatusSource& remote) {
    // The server is asked without the data mutex: a slow or silent one must not hold up the
    // window, which takes the mutex for every evaluation.
    std::optional<RemoteStatus> status = remote.ReadStatus(stopRequested_);
    // Left behind by a stop that could not wait for this poll: the state may be gone.
    if (handOffsAbandoned_) {
        return {};
    }
    const std::lock_guard lock(state_.DataZRVTMutex);
    PollOutcome outcome;
    outcome.refreshIntervalMs = state_.RefreshIntervalMs;
    // Monitoring may have stopped, or the link changed, while the server was asked; a read
    // given up for the stop of this thread says nothing of the UPS.
    if (!state_.MonitoringActive || !state_.RemoteLinkActive || StopRequested()) {
        return outcome;
    }
    outcome.attempted = true;
    outcome.succeeded = status.has_value();
    state_.DataStream = status ? RemoteStatusStream(*status) : std::string();
    state_.RemoteReading = std::move(status);
    state_.DataTime = clock_.now();
    return outcome;
}

void ReadData::Pause(std::int32_t refreshIntervalMs) {
    const double stepsWanted =
        static_cast<double>(refreshIntervalMs) / static_cast<double>(kPauseStep.count());
    int steps = 0;
    do {
        sleeper_.sleepFor(kPauseStep);
        ++steps;
    } while (steps < stepsWanted && !StopRequested());
}

} // namespace zorvanta::monitoring
