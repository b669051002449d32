#pragma once

#include <memory>
#include <mutex>

namespace zorvanta::notify {

// The latest of a small immutable value that the main thread publishes and other threads read.
// A reader keeps what it got for as long as it needs it: a later publish never changes it.
template <class Value> class LatestValue {
public:
    LatestValue() : latest_(std::make_shared<const Value>()) {}

    void Publish(Value value) {
        auto published = std::make_shared<const Value>(std::move(value));
        const std::lock_guard lock(mutex_);
        latest_ = std::move(published);
    }

    std::shared_ptr<const Value> Latest() const {
        const std::lock_guard lock(mutex_);
        return latest_;
    }

private:
    mutable std::mutex mutex_;
    std::shared_ptr<const Value> latest_;
};

} // namespace zorvanta::notify
