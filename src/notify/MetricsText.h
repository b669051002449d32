#pragma once

#include "ReadingsSnapshot.h"

#include <string>

namespace zorvanta::notify {

inline constexpr auto kMetricsPath = "/metrics";
inline constexpr auto kMetricsContentType = "text/plain; version=0.0.4; charset=utf-8";

// The snapshot as metrics in the Prometheus text format, version 0.0.4.
//
// zorvanta_ups_answering is always there: 1 while a UPS is linked (USB, serial or remote) and
// answers; a remote UPS only once its server has given a valid status.
// The readings and the status flags are there only then, as they are not current otherwise,
// and each reading only when the UPS gives a number for it (no temperature for "--.-");
// the status flags need a status read since the link came up. The time of the last good
// reading stays once there was one, so that a watcher can tell how old it is. The two outage
// counters are there while the history file is open. The battery's estimated runtime goes
// with the readings, once it is learned; its health ratio is there once it is learned.
std::string BuildMetricsText(const monitoring::ReadingsSnapshot& snapshot);

} // namespace zorvanta::notify
