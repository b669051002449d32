#pragma once

#include "HistoryReading.h"
#include "ReadingsSnapshot.h"

#include <optional>

namespace zorvanta::history {

// The reading a snapshot shows, ready to be kept; empty when the snapshot holds no evaluated
// poll (the last poll failed, or none was read yet).
std::optional<HistoryReading> ReadingFromSnapshot(const monitoring::ReadingsSnapshot& snapshot);

} // namespace zorvanta::history
