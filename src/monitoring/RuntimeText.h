#pragma once

#include <QString>

namespace zorvanta::monitoring {

// The battery's runtime as the window, the tray and the status page show it: "45 s", "23 min",
// "1 h 05 min" (whole minutes, rounded).
QString RuntimeText(int seconds);

// What the window shows while no runtime is learned yet.
inline constexpr auto kRuntimeLearningText = "learning (after the first outage)";

} // namespace zorvanta::monitoring
