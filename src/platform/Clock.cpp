/*
 * Implements the pause and the current time with the real thread sleep and system clock.
 */
#include "Clock.h"

#include <thread>

namespace zorvanta::platform {

void SystemSleeper::sleepFor(std::chrono::milliseconds duration) {
    std::this_thread::sleep_for(duration);
}

QDateTime SystemClock::now() const {
    return QDateTime::currentDateTime();
}

} // namespace zorvanta::platform
