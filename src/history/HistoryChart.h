#pragma once

#include "HistoryReading.h"

#include <QLocale>
#include <QString>
#include <array>
#include <cstdint>
#include <vector>

namespace zorvanta::history {

// The ranges the history chart offers, shortest first.
enum class ChartRange { Hour, Day, Week, Month, Year };
inline constexpr std::array<ChartRange, 5> kChartRanges = {
    ChartRange::Hour, ChartRange::Day, ChartRange::Week, ChartRange::Month, ChartRange::Year};

// "1 h", "24 h", "7 days", "30 days", "1 year"
QString RangeText(ChartRange range);
std::int64_t RangeSeconds(ChartRange range);
// The finest step the file keeps over the whole range: the polls for a day (kept two days),
// the minutes for a month, the hours for a year. An export writes one row per step.
std::int64_t ExportStepSeconds(ChartRange range);

// The series the chart draws, in the order of its legend.
inline constexpr std::array<Series, 5> kChartSeries = {Series::InputVoltage, Series::OutputVoltage,
                                                       Series::BatteryVoltage, Series::LoadPercent,
                                                       Series::BatteryCharge};

// "Input voltage", "Output voltage", "Battery voltage", "Load", "Battery charge"
QString SeriesName(Series series);
// "V" or "%"
QString SeriesUnit(Series series);
// Its column in the file and in an export: "input_voltage", "load_percent", ...
QString SeriesColumn(Series series);

struct ChartPoint {
    std::int64_t time = 0; // unix seconds
    double value = 0.0;
};

// The line of one series over the buckets of a range, one bucket per pixel column: the lowest
// and the highest value of each bucket, the one nearer the previous point first, so that a
// dip shorter than a column still shows as a spike and a flat line stays flat. Buckets
// without the series are left out.
std::vector<ChartPoint> MinMaxTrace(const std::vector<ReadingBucket>& buckets, Series series);

// The part of [start, end) that each outage covers; an outage in progress lasts until now.
struct TimeSpan {
    std::int64_t start = 0;
    std::int64_t end = 0;
};
std::vector<TimeSpan> OutageSpans(const std::vector<OutageRecord>& outages, std::int64_t start,
                                  std::int64_t end, std::int64_t now);

// The bucket that holds time or, where none does, the nearest one within reach of it (the
// cursor rarely sits exactly on a column that has readings); none when there is none.
const ReadingBucket* BucketNear(const std::vector<ReadingBucket>& buckets, std::int64_t time,
                                std::int64_t reach);

// The tooltip over a bucket: its time and, per series of the chart, the mean with the lowest
// and highest value where they differ.
QString BucketText(const ReadingBucket& bucket, const QLocale& locale);

// "45 s", "12 min 5 s", "3 h 7 min", "2 d 4 h"
QString DurationText(std::int64_t seconds);

// The texts of one row of the outages table.
struct OutageTexts {
    QString start;
    QString end; // "ongoing" while the outage lasts
    QString duration;
    QString lowestCharge; // "42.5 %", empty when the UPS gave none
    QString action;       // empty when the sequence did nothing
};
OutageTexts OutageRowTexts(const OutageRecord& outage, std::int64_t now, const QLocale& locale);

// The buckets as CSV (RFC 4180, CRLF line ends): a header row, then one row per bucket with its
// start as UTC ISO 8601 ("2027-01-15T08:00:00Z") and, per series of the chart, the mean, the
// lowest and the highest value; an empty field where the bucket has none.
QString ReadingsCsv(const std::vector<ReadingBucket>& buckets);

} // namespace zorvanta::history
