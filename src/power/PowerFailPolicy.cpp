#include "PowerFailPolicy.h"

namespace zorvanta::power {

std::chrono::milliseconds DelayTriggerInterval(int delaySeconds) {
    return std::chrono::seconds(delaySeconds);
}

std::string TwoDigits(int number) {
    std::string digits = std::to_string(number);
    // Numbers of 100 and more, and negative ones, keep their own length.
    if (number >= 0 && number < 10) {
        digits.insert(digits.begin(), '0');
    }
    return digits;
}

std::string UpsShutdownCommand(int minutes) {
    // Appended, not prepended: GCC 12 at -O3 warns falsely on inserting before a temporary.
    std::string command = "S";
    command += TwoDigits(minutes);
    command += '\r';
    return command;
}

} // namespace zorvanta::power
