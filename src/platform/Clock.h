#pragma once

#include <QDateTime>
#include <chrono>

namespace zorvanta::platform {

// Fixed pauses go through a Sleeper so that tests can count them instead of waiting.
class Sleeper {
public:
    virtual ~Sleeper() = default;
    virtual void sleepFor(std::chrono::milliseconds duration) = 0;
};

// The local date and time, injectable for the same reason.
class Clock {
public:
    virtual ~Clock() = default;
    virtual QDateTime now() const = 0;
};

class SystemSleeper final : public Sleeper {
public:
    void sleepFor(std::chrono::milliseconds duration) override;
};

class SystemClock final : public Clock {
public:
    QDateTime now() const override;
};

} // namespace zorvanta::platform
