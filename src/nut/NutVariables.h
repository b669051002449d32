#pragma once

#include "ReadingsSnapshot.h"

#include <QString>
#include <vector>

namespace zorvanta::nut {

struct NutVariable {
    QString Name;
    QString Value;
};

// The status word list of ups.status: "FSD" first while a forced shut-down is set, then "OL",
// "OB" or "OFF" as the window's mode shows it, "LB" on a low battery, "BOOST", "TRIM" or
// "BYPASS" while the UPS regulates (from input against output voltage, as the window's AVR
// mode), and "CAL" while a battery test runs.
QString NutStatus(const notify::ReadingsSnapshot& snapshot, bool forcedShutdown);

// The variables of the one UPS, in the order LIST VAR gives them. A reading the UPS never
// sent is left out rather than served empty.
std::vector<NutVariable> NutVariables(const notify::ReadingsSnapshot& snapshot,
                                      bool forcedShutdown);

} // namespace zorvanta::nut
