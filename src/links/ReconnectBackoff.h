#pragma once

#include <QDateTime>
#include <chrono>

namespace zorvanta::links {

// When a lost server is tried again: at once after a connection that worked, then after 1 s,
// 2 s, 4 s ... up to 30 s between tries while it stays away.
class ReconnectBackoff {
public:
    static constexpr std::chrono::milliseconds kFirstWait{1000};
    static constexpr std::chrono::milliseconds kLongestWait{30000};

    // Whether a try is due at this time.
    bool MayTry(const QDateTime& now) const;
    // A try failed at this time: the next waits twice as long as the last, up to the longest.
    void Failed(const QDateTime& now);
    // A try worked: the next loss is tried again at once.
    void Succeeded();

    std::chrono::milliseconds CurrentWait() const { return wait_; }

private:
    std::chrono::milliseconds wait_{0};
    QDateTime nextTry_;
};

} // namespace zorvanta::links
