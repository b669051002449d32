/*
 * Hands reports from the receiving thread to the reading one, oldest first. mutex_ guards the
 * deque, the capacity and the count of interruptions; push() and interrupt() notify after letting
 * it go, so a woken waiter does not run straight into a held lock.
 */
#include "HidInputQueue.h"

#include <algorithm>

namespace zorvanta::platform {

HidInputQueue::HidInputQueue(std::size_t capacity)
    : capacity_(std::max<std::size_t>(capacity, 1)) {}

void HidInputQueue::push(const HidReport& report) {
    {
        const std::lock_guard lock(mutex_);
        reports_.push_back(report);
        trim();
    }
    changed_.notify_all();
}

std::optional<HidReport> HidInputQueue::pop(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    // A count rather than a flag ends the waits already begun, while a pop() begun after
    // interrupt() waits as usual.
    const std::uint64_t interruptionsBefore = interruptions_;
    changed_.wait_for(lock, timeout,
                      [&] { return !reports_.empty() || interruptions_ != interruptionsBefore; });
    // An interruption wins over a report that came during the same wait; that report stays queued.
    if (reports_.empty() || interruptions_ != interruptionsBefore) {
        return std::nullopt;
    }
    const HidReport report = reports_.front();
    reports_.pop_front();
    return report;
}

void HidInputQueue::interrupt() {
    {
        const std::lock_guard lock(mutex_);
        ++interruptions_;
    }
    changed_.notify_all();
}

void HidInputQueue::clear() {
    const std::lock_guard lock(mutex_);
    reports_.clear();
}

void HidInputQueue::setCapacity(std::size_t capacity) {
    const std::lock_guard lock(mutex_);
    capacity_ = std::max<std::size_t>(capacity, 1);
    trim();
}

std::size_t HidInputQueue::size() const {
    const std::lock_guard lock(mutex_);
    return reports_.size();
}

// Callers hold mutex_. With capacity 2 and reports 1, 2, 3 queued, 1 goes.
void HidInputQueue::trim() {
    while (reports_.size() > capacity_) {
        reports_.pop_front();
    }
}

} // namespace zorvanta::platform
