#pragma once

#include "ReadingsSnapshot.h"

#include <QString>
#include <vector>

namespace zorvanta::nut {

struct NutVariable {
    QString Name;
    QString Value;
    // The longest value a text variable can hold; 0 for a number.
    int MaxTextLength = 0;
};

// The status word list of ups.status, read from the UPS's status flags the way NUT's own
// driver for these UPSes reads them, so that every NUT client sees our UPS as it would see it
// through NUT: "FSD" first while this machine forces a shut-down or the UPS reports its own
// shut-down as active; "OB" on a utility failure, "OL" otherwise; "LB" on a low battery;
// "BOOST", "TRIM" or "BYPASS" while the UPS regulates (from input against output voltage, as
// the window's AVR mode); "CAL" while a battery test runs.
QString NutStatus(const monitoring::ReadingsSnapshot& snapshot, bool forcedShutdown);

// The variables of the one UPS, in the order LIST VAR gives them. A reading the UPS never
// sent is left out rather than served empty.
std::vector<NutVariable> NutVariables(const monitoring::ReadingsSnapshot& snapshot,
                                      bool forcedShutdown);

} // namespace zorvanta::nut
