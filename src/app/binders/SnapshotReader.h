#pragma once

#include "ReadingsSnapshot.h"

namespace zorvanta::app {

class TMainForm;

// Reads what the window shows into a snapshot: the readings, the status boxes and the value
// check boxes. Main thread only. The fields the window does not hold (link kind, detection
// results, poll time) are left for the caller to fill.
monitoring::ReadingsSnapshot ReadSnapshotFromForm(const TMainForm& form);

} // namespace zorvanta::app
