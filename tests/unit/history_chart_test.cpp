// What the history chart draws and writes, from a real history file: the min/max line per
// pixel column, the outage shades, the texts of the tooltip and of the outages table, and the
// CSV export.
#include "Fakes.h"
#include "HistoryChart.h"
#include "HistoryStore.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace zorvanta::history;
using zorvanta::testing::SettableClock;

namespace {

// 2027-01-15 08:00:00 UTC
constexpr std::int64_t kStart = 1'800'000'000;

// Fills one series and leaves the others unset, which the chart must treat as nothing read, not as
// zero. The arguments follow SeriesSpan's order of min, max, mean. A test that needs a second
// series assigns it to the bucket afterwards.
ReadingBucket bucketOf(std::int64_t start, std::int64_t end, Series series, double min, double max,
                       double mean) {
    ReadingBucket bucket;
    bucket.start = start;
    bucket.end = end;
    bucket.series[static_cast<std::size_t>(series)] = SeriesSpan{min, max, mean};
    return bucket;
}

// Standard pairs compare and print in a failed expectation without further help, so the expected
// traces can be written as plain lists of time and value.
std::vector<std::pair<std::int64_t, double>> pairs(const std::vector<ChartPoint>& points) {
    std::vector<std::pair<std::int64_t, double>> result;
    for (const ChartPoint& point : points) {
        result.emplace_back(point.time, point.value);
    }
    return result;
}

// 86,400 polls go into 1600 columns of 54 s. The dip at second 50,000 falls into the column from
// 49,950 to 50,004, so it survives only if the column keeps its minimum: a mean over 54 polls
// would hide 49 V within less than one volt.
TEST(HistoryChartTest, ADayOfPollsDrawnInAFewThousandPointsStillShowsAOneSecondDip) {
    QTemporaryDir folder;
    SettableClock clock(kStart);
    HistoryStore store(folder.filePath(QStringLiteral("history.sqlite3")), clock, {});
    constexpr std::int64_t kDay = 86400;
    const std::int64_t dip = kStart + 50'000;
    for (std::int64_t time = kStart; time < kStart + kDay; ++time) {
        HistoryReading reading;
        reading.time = time;
        reading.inputVoltage = time == dip ? 181.0 : 230.0;
        reading.batteryCharge = 100.0;
        store.Record(reading);
    }
    clock.set(kStart + kDay);
    store.Flush();

    const auto buckets = store.ReadingsOver(kStart, kStart + kDay, 1600);
    const auto trace = MinMaxTrace(buckets, Series::InputVoltage);
    EXPECT_LE(trace.size(), 2 * 1600u);
    const auto lowest = std::min_element(trace.begin(), trace.end(),
                                         [](auto& a, auto& b) { return a.value < b.value; });
    ASSERT_NE(lowest, trace.end());
    EXPECT_DOUBLE_EQ(lowest->value, 181.0);
    // A column's points stand at its middle, not at the second of the extreme. Here that is second
    // 49,977, 23 s before the dip, hence the tolerance.
    EXPECT_NEAR(static_cast<double>(lowest->time), static_cast<double>(dip), 60.0);
    // A flat series is one point per column.
    EXPECT_EQ(MinMaxTrace(buckets, Series::BatteryCharge).size(), buckets.size());
    // A series that was not recorded gives no points at all, rather than a line along zero.
    EXPECT_TRUE(MinMaxTrace(buckets, Series::OutputVoltage).empty());
}

// The order inside a column keeps the line from crossing it needlessly. With the first column
// ending at 20, the second one (5 to 18) starts with 18, the nearer extreme, and ends at 5; the
// third (30 to 40) then starts with 30. The first column has no previous point and begins with its
// minimum.
TEST(HistoryChartTest, EachColumnDrawsItsExtremeNearerThePreviousPointFirst) {
    const auto column = [](std::int64_t start, double min, double max) {
        return bucketOf(start, start + 10, Series::LoadPercent, min, max, (min + max) / 2);
    };
    struct Case {
        const char* what;
        std::vector<ReadingBucket> buckets;
        std::vector<std::pair<std::int64_t, double>> points;
    };
    const std::vector<Case> cases = {
        {"a rise then a fall",
         {column(0, 10, 20), column(10, 5, 18), column(20, 30, 40)},
         {{5, 10}, {5, 20}, {15, 18}, {15, 5}, {25, 30}, {25, 40}}},
        {"flat columns are single points",
         {column(0, 10, 10), column(10, 12, 12)},
         {{5, 10}, {15, 12}}},
        {"a bucket without the series is left out",
         {column(0, 10, 10), bucketOf(10, 20, Series::InputVoltage, 1, 2, 1.5), column(20, 8, 9)},
         {{5, 10}, {25, 9}, {25, 8}}},
        {"nothing", {}, {}},
    };
    for (const Case& test : cases) {
        EXPECT_EQ(pairs(MinMaxTrace(test.buckets, Series::LoadPercent)), test.points) << test.what;
    }
}

// The spans come back oldest first although the outages are given newest first. The range is 100
// to 1000 and now is 950: the outage from 50 to 150 is cut to start at 100, the one in progress
// ends at 950 and not at the range's end, and the one over by 20 is left out.
TEST(HistoryChartTest, OutagesAreShadedWithinTheRangeAndOneInProgressUntilNow) {
    const std::vector<OutageRecord> outages = {
        {4, 900, std::nullopt, {}, {}, {}}, // in progress
        {3, 500, 600, {}, {}, {}},          // inside
        {2, 50, 150, {}, {}, {}},           // across the start
        {1, 10, 20, {}, {}, {}},            // before the range
    };
    std::vector<std::pair<std::int64_t, std::int64_t>> spans;
    for (const TimeSpan& span : OutageSpans(outages, 100, 1000, 950)) {
        spans.emplace_back(span.start, span.end);
    }
    EXPECT_EQ(spans, (std::vector<std::pair<std::int64_t, std::int64_t>>{
                         {100, 150}, {500, 600}, {900, 950}}));
}

// A bucket covers its start but not its end, so 109 is inside the first and 110 is not. Distance
// is counted from the last second inside: 110 is 1 away from 109, and 150 is 11 away from 139.
// Between two buckets the nearer wins: 121 is 12 from the first and 9 from the second.
TEST(HistoryChartTest, TheBucketUnderTheCursorIsTheOneThereOrTheNearestWithinReach) {
    const std::vector<ReadingBucket> buckets = {bucketOf(100, 110, Series::InputVoltage, 1, 1, 1),
                                                bucketOf(130, 140, Series::InputVoltage, 2, 2, 2)};
    struct Case {
        std::int64_t time;
        std::int64_t reach;
        const ReadingBucket* expected;
    };
    for (const Case& test :
         {Case{100, 0, &buckets[0]}, Case{109, 0, &buckets[0]}, Case{110, 0, nullptr},
          Case{110, 1, &buckets[0]}, Case{99, 1, &buckets[0]}, Case{95, 4, nullptr},
          Case{121, 10, &buckets[1]}, Case{118, 10, &buckets[0]}, Case{135, 0, &buckets[1]},
          Case{150, 11, &buckets[1]}, Case{150, 10, nullptr}}) {
        // Addresses are compared, not contents: the result must point into the vector that was
        // passed, so it lives no longer than that vector.
        EXPECT_EQ(BucketNear(buckets, test.time, test.reach), test.expected)
            << test.time << " within " << test.reach;
    }
    EXPECT_EQ(BucketNear({}, 100, 1000), nullptr);
}

TEST(HistoryChartTest, TheTooltipNamesEachSeriesWithItsRangeWhereItVaries) {
    ReadingBucket bucket =
        bucketOf(kStart, kStart + 60, Series::InputVoltage, 180.4, 232.0, 229.96);
    bucket.series[static_cast<std::size_t>(Series::BatteryCharge)] = SeriesSpan{97.5, 97.5, 97.5};
    // Set on purpose although no line for it is expected: the tooltip has three lines, the time
    // span and two series, and leaves the temperature out.
    bucket.series[static_cast<std::size_t>(Series::Temperature)] = SeriesSpan{25, 25, 25};
    const QLocale locale(QLocale::English, QLocale::UnitedStates);
    const QString text = BucketText(bucket, locale);
    const QStringList lines = text.split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 3) << text.toStdString();
    EXPECT_TRUE(lines[0].contains(QStringLiteral(" to "))) << text.toStdString();
    // The mean comes first, rounded to one decimal (229.96 becomes 230.0), then the range. The
    // battery charge has equal extremes, so its line has no range.
    EXPECT_EQ(lines[1], QStringLiteral("Input voltage: 230.0 V (180.4 to 232.0 V)"));
    EXPECT_EQ(lines[2], QStringLiteral("Battery charge: 97.5 %"));
}

TEST(HistoryChartTest, OutageRowsSayWhenHowLongHowLowAndWhatWasDone) {
    const QLocale locale(QLocale::English, QLocale::UnitedStates);
    // 754 s are 12 min 34 s. The later "now" passed below must not matter, because this outage has
    // its own end.
    const OutageRecord ended{1, kStart, kStart + 754, 11.9, 42.25, std::string("Shutdown")};
    const OutageTexts texts = OutageRowTexts(ended, kStart + 10'000, locale);
    EXPECT_FALSE(texts.start.isEmpty());
    EXPECT_NE(texts.start, texts.end);
    EXPECT_EQ(texts.duration, QStringLiteral("12 min 34 s"));
    EXPECT_EQ(texts.lowestCharge, QStringLiteral("42.3 %"));
    EXPECT_EQ(texts.action, QStringLiteral("Shutdown"));

    const OutageRecord lasting{2, kStart, std::nullopt, {}, {}, {}};
    // Without an end the duration runs to the time passed in: 11,220 s are 3 h 7 min. Values that
    // were not recorded become empty texts, not zeros.
    const OutageTexts open = OutageRowTexts(lasting, kStart + 3 * 3600 + 420, locale);
    EXPECT_EQ(open.end, QStringLiteral("ongoing"));
    EXPECT_EQ(open.duration, QStringLiteral("3 h 7 min"));
    EXPECT_TRUE(open.lowestCharge.isEmpty());
    EXPECT_TRUE(open.action.isEmpty());

    struct Case {
        std::int64_t seconds;
        const char* text;
    };
    // At most two units are shown and the rest is cut off, not rounded: 86,399 s stay 23 h 59 min.
    // A second unit of zero is dropped, and a negative duration, as a clock set back would give,
    // reads 0 s.
    for (const Case& test :
         {Case{0, "0 s"}, Case{59, "59 s"}, Case{60, "1 min"}, Case{3599, "59 min 59 s"},
          Case{3600, "1 h"}, Case{86399, "23 h 59 min"}, Case{2 * 86400 + 4 * 3600 + 59, "2 d 4 h"},
          Case{-5, "0 s"}}) {
        EXPECT_EQ(DurationText(test.seconds), QString::fromUtf8(test.text)) << test.seconds;
    }
}

TEST(HistoryChartTest, TheCsvHasAHeaderUtcTimesAndEmptyFieldsWhereNothingWasRead) {
    ReadingBucket first = bucketOf(kStart, kStart + 60, Series::InputVoltage, 180.4, 232, 229.833);
    first.series[static_cast<std::size_t>(Series::BatteryCharge)] = SeriesSpan{100, 100, 100};
    const ReadingBucket second =
        bucketOf(kStart + 3600, kStart + 3660, Series::LoadPercent, 0, 0.5, 0.25);
    const QString csv = ReadingsCsv({first, second});
    // Columns run mean, min, max, unlike the arguments of bucketOf. Means are cut to two decimals
    // (229.833 gives 229.83) and trailing zeros go, so 232 has no point. A series without a span
    // still writes its three empty fields, which keeps later columns in place.
    EXPECT_EQ(csv, QStringLiteral(
                       "time,input_voltage,input_voltage_min,input_voltage_max,output_voltage,"
                       "output_voltage_min,output_voltage_max,battery_voltage,battery_voltage_min,"
                       "battery_voltage_max,load_percent,load_percent_min,load_percent_max,"
                       "battery_charge,battery_charge_min,battery_charge_max\r\n"
                       "2027-01-15T08:00:00Z,229.83,180.4,232,,,,,,,,,,100,100,100\r\n"
                       "2027-01-15T09:00:00Z,,,,,,,,,,0.25,0,0.5,,,\r\n"));
    EXPECT_EQ(ReadingsCsv({}).count(QStringLiteral("\r\n")), 1);
}

// The step follows from how long rows of each fineness are kept: polls for an hour or a day,
// minutes for a week or a month, hours for a year. Whoever lengthens a range or shortens the
// keeping time must check that the step still has rows behind it.
TEST(HistoryChartTest, EachRangeExportsAtTheFinestStepKeptOverAllOfIt) {
    struct Case {
        ChartRange range;
        const char* text;
        std::int64_t seconds;
        std::int64_t step;
    };
    for (const Case& test :
         {Case{ChartRange::Hour, "1 h", 3600, 1}, Case{ChartRange::Day, "24 h", 86400, 1},
          Case{ChartRange::Week, "7 days", 7 * 86400, 60},
          Case{ChartRange::Month, "30 days", 30 * 86400, 60},
          Case{ChartRange::Year, "1 year", 365 * 86400, 3600}}) {
        EXPECT_EQ(RangeText(test.range), QString::fromUtf8(test.text));
        EXPECT_EQ(RangeSeconds(test.range), test.seconds) << test.text;
        EXPECT_EQ(ExportStepSeconds(test.range), test.step) << test.text;
        // Polls are kept for two days: a step of a second must not reach further.
        if (test.step < 60) {
            EXPECT_LE(test.seconds, HistoryStore::kPollRowsKeptSeconds) << test.text;
        }
    }
}

} // namespace
