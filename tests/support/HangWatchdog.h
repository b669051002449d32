/*
 * A background thread waits on a condition variable until the destructor sets a flag and joins it;
 * if the limit passes first, the thread prints what hung and ends the process.
 */
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace zorvanta::testing {

// Ends the whole test process when a step hangs: a dead-locked main thread can report nothing.
class HangWatchdog {
public:
    HangWatchdog(std::chrono::milliseconds limit, const char* what)
        : thread_([this, limit, what] {
              std::unique_lock lock(mutex_);
              if (!finished_.wait_for(lock, limit, [this] { return done_; })) {
                  std::fprintf(stderr, "HANG: %s did not end within %lld ms\n", what,
                               static_cast<long long>(limit.count()));
                  // Skips destructors and exit handlers, which could block on whatever the stuck
                  // thread still holds.
                  std::_Exit(EXIT_FAILURE);
              }
          }) {}
    ~HangWatchdog() {
        {
            const std::lock_guard lock(mutex_);
            done_ = true;
        }
        finished_.notify_one();
        thread_.join();
    }
    HangWatchdog(const HangWatchdog&) = delete;
    HangWatchdog& operator=(const HangWatchdog&) = delete;

private:
    std::mutex mutex_;
    std::condition_variable finished_;
    bool done_ = false;
    // Declared last because members are initialised in this order: the thread uses all the others
    // as soon as it starts.
    std::thread thread_;
};

} // namespace zorvanta::testing
