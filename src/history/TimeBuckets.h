#pragma once

#include <cstdint>

namespace zorvanta::history {

// The history keeps its rows per minute and per hour of Unix time; these give the bucket a
// time falls in, also for a time before 1970.
constexpr std::int64_t kMinute = 60;
constexpr std::int64_t kHour = 3600;

constexpr std::int64_t MinuteStart(std::int64_t time) {
    return time - (time % kMinute + kMinute) % kMinute;
}

constexpr std::int64_t HourStart(std::int64_t time) {
    return time - (time % kHour + kHour) % kHour;
}

} // namespace zorvanta::history
