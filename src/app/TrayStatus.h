#pragma once

#include "ReadingsSnapshot.h"

#include <QString>
#include <optional>

namespace zorvanta::app {

// What the tray picture shows: each state its own picture, the battery drawn at its level.
enum class TrayPicture { NoUps, OnMains, Avr, OnBattery, NotAnswering };

struct TrayStatus {
    TrayPicture Picture = TrayPicture::NoUps;
    // The battery charge rounded to whole percent; empty while the UPS tells none.
    std::optional<int> BatteryPercent;
    bool BatteryLow = false;
    // "Zorvanta", the UPS's state ("On battery, 62 %, about 9 min left") and the protection.
    QString ToolTip;

    bool operator==(const TrayStatus&) const = default;
};

// The tray's picture and tool tip for what the readers see in the snapshot.
TrayStatus ComposeTrayStatus(const monitoring::ReadingsSnapshot& snapshot);

} // namespace zorvanta::app
