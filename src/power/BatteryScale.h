#pragma once

#include <QLocale>
#include <QString>
#include <optional>

namespace zorvanta::power {

// The threshold ranges and defaults for one nominal battery voltage, in tenths of a volt. All
// three thresholds share the range.
struct BatteryScaleRow {
    int nominalVolts = 0;
    int minimum = 0;
    int maximum = 0;
    int emptyDefault = 0;
    int fullDefault = 0;
    int minimumDefault = 0;
};

// The row for a nominal voltage in whole volts; only 12, 24, 36, 48 and 96 V have one.
std::optional<BatteryScaleRow> BatteryScaleRowFor(int nominalVolts);

// The nominal voltage in whole volts: to the nearest, a half to the even neighbour (12.5 gives
// 12, 13.5 gives 14). A value that is no number gives 0; huge values stop at the int limits.
int RoundToWholeVolts(long double volts);

// One threshold: the range and position of its up-down and the text of its edit.
struct ThresholdControl {
    int minimum = 0;
    int maximum = 0;
    int position = 0;
    QString text;

    bool operator==(const ThresholdControl&) const = default;
};

// The text a threshold's edit takes when its position is about to become newPosition, or
// nothing when the text stays: a value outside the range is not shown.
std::optional<QString> TextOnChanging(int newPosition, int minimum, int maximum,
                                      const QLocale& locale);

// A new position set by the program: the edit follows through TextOnChanging, and the up-down
// takes the value only within its range, so text and position keep agreeing.
void ChangeThreshold(ThresholdControl& threshold, int newPosition, const QLocale& locale);

// The keys a threshold's read-only edit reacts to.
enum class ThresholdKey { PageUp, PageDown, Up, Down, Other };

// Where a key moves a threshold: one step with the arrows, ten with the page keys, and not at
// all when that would leave the range (the page keys do not stop at the end either). Nothing
// when the position stays.
std::optional<int> PositionAfterKey(ThresholdKey key, int position, int minimum, int maximum,
                                    int step);

struct BatteryThresholds {
    ThresholdControl empty;
    ThresholdControl full;
    ThresholdControl minimum;

    bool operator==(const BatteryThresholds&) const = default;
};

// What the battery scale makes of a nominal voltage: the rounded nominal as shown, and the three
// thresholds with the row's ranges and defaults when there is a row, their current ones
// otherwise, each edit showing its position.
struct BatteryScale {
    QString nominalText;
    bool rowFound = false;
    BatteryThresholds thresholds;
};

BatteryScale ScaleThresholds(long double nominalVolts, const BatteryThresholds& current,
                             const QLocale& locale);

} // namespace zorvanta::power
