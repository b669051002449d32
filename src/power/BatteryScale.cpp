/*
 * Fits the three battery thresholds to a nominal voltage and works out their later moves.
 * ScaleThresholds rounds the voltage, looks for a table row with exactly that value and rewrites
 * each text from its position. ChangeThreshold and PositionAfterKey serve single moves, and both
 * turn down a target outside the range rather than clamping it. Positions are tenths of a volt
 * throughout.
 */
#include "BatteryScale.h"

#include "Thresholds.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <utility>

namespace zorvanta::power {

namespace {

// The values follow the field order of BatteryScaleRow: nominal, minimum, maximum, then the empty,
// full and minimum defaults. The 12 V row thus ranges from 9.0 to 16.0 V, with defaults of 9.7,
// 13.7 and 11.0 V.
constexpr std::array kBatteryScale{
    BatteryScaleRow{12, 90, 160, 97, 137, 110},     BatteryScaleRow{24, 180, 300, 213, 271, 230},
    BatteryScaleRow{36, 300, 420, 325, 410, 350},   BatteryScaleRow{48, 380, 580, 400, 546, 470},
    BatteryScaleRow{96, 760, 1160, 800, 1110, 940},
};

constexpr int kPageSteps = 10;

void setFromRow(ThresholdControl& threshold, const BatteryScaleRow& row, int position) {
    threshold.minimum = row.minimum;
    threshold.maximum = row.maximum;
    threshold.position = position;
}

} // namespace

std::optional<BatteryScaleRow> BatteryScaleRowFor(int nominalVolts) {
    const auto* row = std::find_if(kBatteryScale.begin(), kBatteryScale.end(),
                                   [&](const auto& r) { return r.nominalVolts == nominalVolts; });
    if (row == kBatteryScale.end()) {
        return std::nullopt;
    }
    return *row;
}

int RoundToWholeVolts(long double volts) {
    // Tested first because the clamp would pass a NaN through, and converting one to int is
    // undefined. Infinities need no test: the clamp brings them to an int limit.
    if (std::isnan(volts)) {
        return 0;
    }
    // The default rounding mode takes a half to the even neighbour.
    const long double rounded = std::nearbyint(volts);
    constexpr auto lowest = static_cast<long double>(std::numeric_limits<int>::min());
    constexpr auto highest = static_cast<long double>(std::numeric_limits<int>::max());
    return static_cast<int>(std::clamp(rounded, lowest, highest));
}

std::optional<QString> TextOnChanging(int newPosition, int minimum, int maximum,
                                      const QLocale& locale) {
    if (newPosition < minimum || newPosition > maximum) {
        return std::nullopt;
    }
    return ThresholdText(newPosition, locale);
}

void ChangeThreshold(ThresholdControl& threshold, int newPosition, const QLocale& locale) {
    if (auto text = TextOnChanging(newPosition, threshold.minimum, threshold.maximum, locale)) {
        threshold.text = *std::move(text);
        threshold.position = newPosition;
    }
}

std::optional<int> PositionAfterKey(ThresholdKey key, int position, int minimum, int maximum,
                                    int step) {
    int target = position;
    switch (key) {
    case ThresholdKey::PageUp:
        target = position + kPageSteps * step;
        break;
    case ThresholdKey::PageDown:
        target = position - kPageSteps * step;
        break;
    case ThresholdKey::Up:
        target = position + step;
        break;
    case ThresholdKey::Down:
        target = position - step;
        break;
    case ThresholdKey::Other:
        return std::nullopt;
    }
    // With a range of 90 to 160 and a step of 1, PageUp from 155 aims at 165 and gives nothing,
    // while Up gives 156. The last test covers a step of 0.
    if (target < minimum || target > maximum || target == position) {
        return std::nullopt;
    }
    return target;
}

BatteryScale ScaleThresholds(long double nominalVolts, const BatteryThresholds& current,
                             const QLocale& locale) {
    const int rounded = RoundToWholeVolts(nominalVolts);
    // Starting from the current thresholds keeps their ranges and positions when no row matches:
    // 12.5 rounds to 12 and finds a row, 13 finds none.
    BatteryScale scale{QString::number(rounded), false, current};
    if (const auto row = BatteryScaleRowFor(rounded)) {
        scale.rowFound = true;
        setFromRow(scale.thresholds.empty, *row, row->emptyDefault);
        setFromRow(scale.thresholds.full, *row, row->fullDefault);
        setFromRow(scale.thresholds.minimum, *row, row->minimumDefault);
    }
    for (ThresholdControl* threshold :
         {&scale.thresholds.empty, &scale.thresholds.full, &scale.thresholds.minimum}) {
        threshold->text = ThresholdText(threshold->position, locale);
    }
    return scale;
}

} // namespace zorvanta::power
