#pragma once

#include "RemoteStatus.h"
#include "ReplyFormats.h"

#include <QString>
#include <map>
#include <optional>

namespace zorvanta::links {

// A remote UPS's variables by name, as its server listed them.
using NutVariableMap = std::map<QString, QString>;

// The status reply fields that a remote UPS's variables stand for: input.voltage,
// input.voltage.fault (the input voltage when absent), output.voltage, ups.load,
// input.frequency, battery.voltage and ups.temperature as the readings, battery.charge as the
// charge, and the eight flags from ups.status and its neighbours. A reading that is absent, no
// number, or no finite number within what the UPS's own status reply can carry (0 to 999.9 V,
// a load of 0 to 999 %, 0 to 99.9 Hz, -99.9 to 999.9 degrees, a charge of 0 to 100 %) stays
// absent.
monitoring::RemoteStatus ReadNutStatus(const NutVariableMap& variables);

// Whether the variables carry a status at all: a server whose UPS has no ups.status has not
// told this machine whether the mains is there.
bool HasNutStatus(const NutVariableMap& variables);

// battery.voltage.nominal when it is a finite number of volts (1 to 999.9).
std::optional<long double> ReadNutNominalBatteryVoltage(const NutVariableMap& variables);

// device.mfr, device.model and ups.firmware as the UPS information line shows them.
monitoring::TUPSInformation ReadNutInformation(const NutVariableMap& variables);

} // namespace zorvanta::links
