/*
 * Checks how battery thresholds are scaled to a nominal voltage, shown as text and moved by keys
 * or stored values. Positions are whole tenths of a volt, so 137 is shown as "13.7".
 * ScaleThresholds rounds the nominal to whole volts and looks for a row with that number; the row
 * gives new ranges and positions, and without one only the texts are rewritten. The later tests
 * take the steps one by one: text, rounding, row lookup, key moves and changes to a stored value.
 */
#include "BatteryScale.h"
#include "Thresholds.h"

#include <QLocale>
#include <gtest/gtest.h>
#include <limits>

namespace zorvanta::power {
namespace {

const QLocale kEnglish(QLocale::English, QLocale::UnitedStates);

// The thresholds as the window holds them before the first detection.
BatteryThresholds designThresholds() {
    // Each group is minimum, maximum, position and text, in the order empty, full, minimum. These
    // are 12 V positions: 9.7 V, 12.0 V and 11.0 V.
    return {{90, 160, 97, QString()}, {90, 160, 120, QString()}, {90, 160, 110, QString()}};
}

TEST(BatteryScaleTest, EachScaledNominalHasItsRangeAndDefaults) {
    struct Case {
        long double nominal;
        int minimum, maximum, empty, full, min;
        const char *emptyText, *fullText, *minText;
    };
    // The 23.6 V case shows that the row is chosen after rounding: 23.6 becomes 24 and gets the
    // same values as 24.0.
    const Case cases[] = {
        {12.0L, 90, 160, 97, 137, 110, "9.7", "13.7", "11.0"},
        {24.0L, 180, 300, 213, 271, 230, "21.3", "27.1", "23.0"},
        {36.0L, 300, 420, 325, 410, 350, "32.5", "41.0", "35.0"},
        {48.0L, 380, 580, 400, 546, 470, "40.0", "54.6", "47.0"},
        {96.0L, 760, 1160, 800, 1110, 940, "80.0", "111.0", "94.0"},
        {23.6L, 180, 300, 213, 271, 230, "21.3", "27.1", "23.0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<double>(c.nominal));
        const BatteryScale scale = ScaleThresholds(c.nominal, designThresholds(), kEnglish);
        EXPECT_TRUE(scale.rowFound);
        // The three thresholds share one range and differ only in position and text.
        const BatteryThresholds expected{
            {c.minimum, c.maximum, c.empty, QString::fromLatin1(c.emptyText)},
            {c.minimum, c.maximum, c.full, QString::fromLatin1(c.fullText)},
            {c.minimum, c.maximum, c.min, QString::fromLatin1(c.minText)},
        };
        EXPECT_EQ(scale.thresholds, expected);
    }
}

TEST(BatteryScaleTest, NominalWithoutARowKeepsRangesAndPositionsAndRewritesTheTexts) {
    struct Case {
        long double nominal;
        const char* shown;
    };
    // 13.6 rounds to 14, which has no row although it lies near 12; the lookup does not fall back
    // to the nearest nominal.
    for (const auto& c : {Case{60.0L, "60"}, Case{13.6L, "14"}, Case{72.0L, "72"},
                          Case{84.0L, "84"}, Case{0.0L, "0"}}) {
        SCOPED_TRACE(c.shown);
        BatteryThresholds current = designThresholds();
        // A text that disagrees with its position 120 must come back as "12.0", which proves that
        // the text is built anew from the position even when no row is found.
        current.full.text = QStringLiteral("stale");
        const BatteryScale scale = ScaleThresholds(c.nominal, current, kEnglish);
        EXPECT_FALSE(scale.rowFound);
        EXPECT_EQ(scale.nominalText, QString::fromLatin1(c.shown));
        const BatteryThresholds expected{{90, 160, 97, QStringLiteral("9.7")},
                                         {90, 160, 120, QStringLiteral("12.0")},
                                         {90, 160, 110, QStringLiteral("11.0")}};
        EXPECT_EQ(scale.thresholds, expected);
    }
}

TEST(BatteryScaleTest, TextsFollowTheLocalesDecimalSeparator) {
    const BatteryScale scale =
        ScaleThresholds(96.0L, designThresholds(), QLocale(QLocale::German, QLocale::Germany));
    EXPECT_EQ(scale.thresholds.full.text, QStringLiteral("111,0"));
    EXPECT_EQ(scale.thresholds.empty.text, QStringLiteral("80,0"));
}

// The program reads these texts back as numbers: whatever digits the locale has, they are
// written in ASCII digits with "." or "," as the decimal point.
TEST(ThresholdTextTest, DigitsAreAsciiAndTheDecimalPointOneTheProgramReadsBack) {
    const struct {
        QLocale locale;
        int tenths;
        const char* text;
    } cases[] = {
        {QLocale::c(), 135, "13.5"},
        {kEnglish, 1110, "111.0"},
        {QLocale(QLocale::German, QLocale::Germany), 97, "9,7"},
        {QLocale(QLocale::Arabic, QLocale::Egypt), 135, "13.5"},
        {QLocale(QLocale::Persian, QLocale::Iran), 1234, "123.4"},
        {QLocale(QLocale::Bengali, QLocale::Bangladesh), 90, "9.0"},
    };
    // The tenth is written even when it is zero: 90 gives "9.0" and 1110 gives "111.0".
    for (const auto& c : cases) {
        SCOPED_TRACE(c.locale.name().toStdString());
        EXPECT_EQ(ThresholdText(c.tenths, c.locale), QString::fromLatin1(c.text));
    }
}

TEST(BatteryScaleTest, NominalIsRoundedHalfToEven) {
    struct Case {
        long double volts;
        int whole;
    };
    // Exact halves go to the even neighbour: 12.5 falls to 12, while 11.5 rises to 12 and 13.5 to
    // 14. Anything off the half goes to the nearest whole, so 24.4999 gives 24 and 24.5001 gives
    // 25.
    for (const auto& c : {Case{12.5L, 12}, Case{13.5L, 14}, Case{11.5L, 12}, Case{24.4999L, 24},
                          Case{24.5001L, 25}, Case{13.6L, 14}, Case{-0.5L, 0}, Case{96.0L, 96}}) {
        SCOPED_TRACE(static_cast<double>(c.volts));
        EXPECT_EQ(RoundToWholeVolts(c.volts), c.whole);
    }
    // Converting NaN or an out-of-range floating value straight to int is undefined in C++, so
    // these inputs have fixed results: NaN gives 0, and values too large or too small stop at the
    // limits of int.
    EXPECT_EQ(RoundToWholeVolts(std::numeric_limits<long double>::quiet_NaN()), 0);
    EXPECT_EQ(RoundToWholeVolts(1e30L), std::numeric_limits<int>::max());
    EXPECT_EQ(RoundToWholeVolts(-std::numeric_limits<long double>::infinity()),
              std::numeric_limits<int>::min());
}

TEST(BatteryScaleTest, OnlyTheFiveNominalsHaveARow) {
    for (int volts : {12, 24, 36, 48, 96}) {
        // An assertion that ends the test, since the next line dereferences the optional.
        ASSERT_TRUE(BatteryScaleRowFor(volts).has_value()) << volts;
        EXPECT_EQ(BatteryScaleRowFor(volts)->nominalVolts, volts);
    }
    for (int volts : {0, 6, 11, 13, 14, 60, 72, 84, 120}) {
        EXPECT_FALSE(BatteryScaleRowFor(volts).has_value()) << volts;
    }
}

TEST(ThresholdKeyTest, KeysMoveWithinTheRangeOnly) {
    struct Case {
        ThresholdKey key;
        int position;
        std::optional<int> expected;
    };
    // A 12 V range, 90 to 160, step 1.
    const Case cases[] = {
        {ThresholdKey::Up, 159, 160},
        {ThresholdKey::Up, 160, std::nullopt},
        {ThresholdKey::PageUp, 159, std::nullopt}, // 169 would pass the maximum: no move at all
        {ThresholdKey::PageUp, 150, 160},
        {ThresholdKey::PageUp, 110, 120},
        {ThresholdKey::PageDown, 95, std::nullopt}, // 85 would pass the minimum
        {ThresholdKey::PageDown, 100, 90},
        {ThresholdKey::Down, 95, 94},
        {ThresholdKey::Down, 90, std::nullopt},
        {ThresholdKey::Other, 110, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << static_cast<int>(c.key) << " at " << c.position);
        // No value means that the key does nothing. A move past an end is refused whole instead of
        // being shortened to the end: PageUp from 150 reaches exactly 160, but from 159 it stays
        // put.
        EXPECT_EQ(PositionAfterKey(c.key, c.position, 90, 160, 1), c.expected);
    }
}

TEST(ThresholdKeyTest, PageKeysMoveTenSteps) {
    // Ten steps of 12 are 120, and 12 + 120 = 132 is beyond 96, so there is no move. With step 3 a
    // page is 30, hence 130 and 70 from 100 below.
    EXPECT_EQ(PositionAfterKey(ThresholdKey::PageUp, 12, 12, 96, 12), std::nullopt);
    EXPECT_EQ(PositionAfterKey(ThresholdKey::PageUp, 100, 0, 1000, 3), 130);
    EXPECT_EQ(PositionAfterKey(ThresholdKey::PageDown, 100, 0, 1000, 3), 70);
}

TEST(ThresholdChangeTest, AValueOutsideTheRangeLeavesTextAndPositionAgreeing) {
    // The 12 V scale with a stored value from a 24 V battery, and values at the range's ends.
    struct Case {
        int stored;
        int position;
        const char* text;
    };
    for (const auto& c : {Case{230, 110, "11.0"}, Case{89, 110, "11.0"}, Case{161, 110, "11.0"},
                          Case{90, 90, "9.0"}, Case{160, 160, "16.0"}, Case{125, 125, "12.5"}}) {
        SCOPED_TRACE(c.stored);
        // Scaling to 12 V puts the minimum threshold at 110 with the range 90 to 160. A stored
        // value outside that range must leave it at 110, so 230 gives "11.0" and not "23.0"; both
        // ends of the range are accepted.
        ThresholdControl minimum =
            ScaleThresholds(12.0L, designThresholds(), kEnglish).thresholds.minimum;
        ChangeThreshold(minimum, c.stored, kEnglish);
        EXPECT_EQ(minimum.position, c.position);
        EXPECT_EQ(minimum.text, QString::fromLatin1(c.text));
        // Text and position must describe the same voltage, whether the stored value was taken or
        // refused.
        EXPECT_EQ(minimum.text, ThresholdText(minimum.position, kEnglish));
    }
}

} // namespace
} // namespace zorvanta::power
