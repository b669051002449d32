#pragma once

#include "HidDevice.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>

namespace zorvanta::platform {

// The input reports of one claimed device, waiting to be read. Like a driver's ring of input
// buffers it keeps only the newest reports when the reader falls behind. Safe to use from the
// thread that receives reports and the one that reads them.
class HidInputQueue {
public:
    explicit HidInputQueue(std::size_t capacity = HidDevice::kDefaultInputQueueLength);

    // Adds a report; the oldest ones go once more than the capacity are queued.
    void push(const HidReport& report);
    // Waits up to timeout for a report and takes it; nothing at the time-out or when a wait is
    // interrupted.
    std::optional<HidReport> pop(std::chrono::milliseconds timeout);
    // Ends the waits in progress (a cancelled read, a device that went away).
    void interrupt();
    void clear();
    // At least one report is kept.
    void setCapacity(std::size_t capacity);
    std::size_t size() const;

private:
    void trim();

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<HidReport> reports_;
    std::size_t capacity_;
    std::uint64_t interruptions_ = 0;
};

} // namespace zorvanta::platform
