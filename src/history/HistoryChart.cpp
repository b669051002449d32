/*
 * Turns stored reading buckets and outage records into chart points, shaded spans, tooltip and
 * table texts and a CSV export. Two tables, indexed by the value of ChartRange and Series, supply
 * the names, units, columns and lengths. The functions keep no state between calls, and the
 * current time comes in as an argument where an outage may still be running. Texts for the screen
 * follow the given locale and local time, while the export uses UTC and a decimal point so that it
 * reads the same everywhere.
 */
#include "HistoryChart.h"

#include "DateTimeText.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QStringList>
#include <algorithm>
#include <array>
#include <cmath>

namespace zorvanta::history {

namespace {

constexpr std::int64_t kMinute = 60;
constexpr std::int64_t kHour = 3600;
constexpr std::int64_t kDay = 86400;

QString localDateTime(std::int64_t time, const QLocale& locale) {
    return monitoring::DateTimeText(QDateTime::fromSecsSinceEpoch(time), locale);
}

// Up to two decimals, without trailing zeros: "229.83", "230", "97.5".
QString csvNumber(double value) {
    // Two decimals are printed in every case, so the pattern finds its zeros behind the point:
    // "230.00" loses ".00" and "97.50" loses "0", while the zeros of "100.00" before the point
    // stay.
    return QString::number(std::round(value * 100.0) / 100.0, 'f', 2)
        .remove(QRegularExpression(QStringLiteral("\\.?0+$")));
}

QString oneDecimal(double value, const QLocale& locale) {
    return locale.toString(value, 'f', 1);
}

} // namespace

namespace {

// The length of a range and the step of its export, both in seconds. The step limits the number of
// rows: a year by the hour makes 365 * 24 = 8760 rows, 30 days by the minute 43200.
struct RangeFacts {
    const char* text;
    std::int64_t seconds;
    std::int64_t exportStep;
};
// In the order of ChartRange.
constexpr std::array<RangeFacts, kChartRanges.size()> kRangeFacts = {{
    {"1 h", kHour, 1},
    {"24 h", kDay, 1},
    {"7 days", 7 * kDay, kMinute},
    {"30 days", 30 * kDay, kMinute},
    {"1 year", 365 * kDay, kHour},
}};

// The name and unit are for display; the column is the name used in the history tables and the CSV
// header. The texts are UTF-8, which the degree sign needs, so they are read with fromUtf8().
struct SeriesFacts {
    const char* name;
    const char* unit;
    const char* column;
};
// In the order of Series.
constexpr std::array<SeriesFacts, kSeriesCount> kSeriesFacts = {{
    {"Input voltage", "V", "input_voltage"},
    {"Input fault voltage", "V", "input_fault_voltage"},
    {"Output voltage", "V", "output_voltage"},
    {"Load", "%", "load_percent"},
    {"Input frequency", "Hz", "input_frequency"},
    {"Battery voltage", "V", "battery_voltage"},
    {"Temperature", "\u00b0C", "temperature"},
    {"Battery charge", "%", "battery_charge"},
}};

// The enum value is the index, so a new ChartRange needs its row at the same place in kRangeFacts.
// The overload below relies on the same match between Series and kSeriesFacts.
const RangeFacts& factsOf(ChartRange range) {
    return kRangeFacts[static_cast<std::size_t>(range)];
}

const SeriesFacts& factsOf(Series series) {
    return kSeriesFacts[static_cast<std::size_t>(series)];
}

} // namespace

QString RangeText(ChartRange range) {
    return QString::fromUtf8(factsOf(range).text);
}

std::int64_t RangeSeconds(ChartRange range) {
    return factsOf(range).seconds;
}

std::int64_t ExportStepSeconds(ChartRange range) {
    return factsOf(range).exportStep;
}

QString SeriesName(Series series) {
    return QString::fromUtf8(factsOf(series).name);
}

QString SeriesUnit(Series series) {
    return QString::fromUtf8(factsOf(series).unit);
}

QString SeriesColumn(Series series) {
    return QString::fromUtf8(factsOf(series).column);
}

std::vector<ChartPoint> MinMaxTrace(const std::vector<ReadingBucket>& buckets, Series series) {
    std::vector<ChartPoint> points;
    // A bucket adds at most two points.
    points.reserve(buckets.size() * 2);
    for (const ReadingBucket& bucket : buckets) {
        const auto& span = bucket[series];
        if (!span) {
            continue;
        }
        // Both points of a bucket share its middle, which draws the spread between them as a
        // vertical stroke.
        const std::int64_t middle = bucket.start + (bucket.end - bucket.start) / 2;
        if (span->min == span->max) {
            points.push_back({middle, span->min});
            continue;
        }
        // After a point at 230, a bucket from 180 to 231 gives 231 and then 180, as 231 is only 1
        // away. The first point of the trace and a tie start with the lowest value.
        const bool maxFirst = !points.empty() && std::abs(span->max - points.back().value) <
                                                     std::abs(span->min - points.back().value);
        points.push_back({middle, maxFirst ? span->max : span->min});
        points.push_back({middle, maxFirst ? span->min : span->max});
    }
    return points;
}

std::vector<TimeSpan> OutageSpans(const std::vector<OutageRecord>& outages, std::int64_t start,
                                  std::int64_t end, std::int64_t now) {
    std::vector<TimeSpan> spans;
    for (const OutageRecord& outage : outages) {
        const std::int64_t from = std::max(start, outage.started);
        const std::int64_t until = std::min(end, outage.ended.value_or(now));
        // Drops outages that lie outside the range or have no length after clipping. Spans that
        // overlap are kept apart, not merged.
        if (from < until) {
            spans.push_back({from, until});
        }
    }
    std::sort(spans.begin(), spans.end(),
              [](const TimeSpan& left, const TimeSpan& right) { return left.start < right.start; });
    return spans;
}

// The buckets must be sorted by start, as the search is binary. The result points into the given
// vector and is valid only while that vector is unchanged.
const ReadingBucket* BucketNear(const std::vector<ReadingBucket>& buckets, std::int64_t time,
                                std::int64_t reach) {
    const auto after = std::upper_bound(
        buckets.begin(), buckets.end(), time,
        [](std::int64_t value, const ReadingBucket& bucket) { return value < bucket.start; });
    const ReadingBucket* nearest = nullptr;
    // One more than reach stands for "nothing found", so a later bucket is taken only when it is
    // within reach.
    std::int64_t distance = reach + 1;
    if (after != buckets.begin()) {
        // The last bucket that starts at or before time. Its end is exclusive, so the distance
        // counts from end - 1: for the bucket [0, 60) and time 70 it is 11. A next bucket starting
        // at 80 is 10 away and wins; at equal distance the earlier one stays.
        const ReadingBucket& before = *std::prev(after);
        // Zero while time lies within the bucket.
        distance = std::max<std::int64_t>(0, time - (before.end - 1));
        nearest = &before;
    }
    if (after != buckets.end() && after->start - time < distance) {
        distance = after->start - time;
        nearest = &*after;
    }
    return distance <= reach ? nearest : nullptr;
}

QString BucketText(const ReadingBucket& bucket, const QLocale& locale) {
    QStringList lines;
    // A bucket of one second is a single poll and gets one time instead of a span.
    lines << (bucket.end - bucket.start <= 1
                  ? localDateTime(bucket.start, locale)
                  : localDateTime(bucket.start, locale) + QStringLiteral(" to ") +
                        localDateTime(bucket.end, locale));
    for (const Series series : kChartSeries) {
        const auto& span = bucket[series];
        if (!span) {
            continue;
        }
        const QString unit = SeriesUnit(series);
        QString line = SeriesName(series) + QStringLiteral(": ") + oneDecimal(span->mean, locale) +
                       QLatin1Char(' ') + unit;
        // Compares the rounded texts, not the numbers: 230.01 and 230.04 both read 230.0, and a
        // range between two equal texts would tell the reader nothing.
        if (oneDecimal(span->min, locale) != oneDecimal(span->max, locale)) {
            line += QStringLiteral(" (%1 to %2 %3)")
                        .arg(oneDecimal(span->min, locale), oneDecimal(span->max, locale), unit);
        }
        lines << line;
    }
    return lines.join(QLatin1Char('\n'));
}

// Shows the two largest units and cuts off the rest without rounding: 11259 s is 3 h 7 min 39 s
// and gives "3 h 7 min". A smaller unit of zero is left out, so 3600 s gives "1 h". Negative
// input, as after a clock set back, counts as 0.
QString DurationText(std::int64_t seconds) {
    seconds = std::max<std::int64_t>(0, seconds);
    const auto pair = [](std::int64_t major, const char* majorUnit, std::int64_t minor,
                         const char* minorUnit) {
        QString text = QString::number(major) + QLatin1Char(' ') + QLatin1String(majorUnit);
        if (minor > 0) {
            text += QLatin1Char(' ') + QString::number(minor) + QLatin1Char(' ') +
                    QLatin1String(minorUnit);
        }
        return text;
    };
    if (seconds < kMinute) {
        return QString::number(seconds) + QStringLiteral(" s");
    }
    if (seconds < kHour) {
        return pair(seconds / kMinute, "min", seconds % kMinute, "s");
    }
    if (seconds < kDay) {
        return pair(seconds / kHour, "h", seconds % kHour / kMinute, "min");
    }
    return pair(seconds / kDay, "d", seconds % kDay / kHour, "h");
}

OutageTexts OutageRowTexts(const OutageRecord& outage, std::int64_t now, const QLocale& locale) {
    OutageTexts texts;
    texts.start = localDateTime(outage.started, locale);
    texts.end = outage.ended ? localDateTime(*outage.ended, locale) : QStringLiteral("ongoing");
    // An outage in progress is measured up to now, so its text grows with each refresh.
    texts.duration = DurationText(outage.ended.value_or(now) - outage.started);
    if (outage.lowestCharge) {
        texts.lowestCharge = oneDecimal(*outage.lowestCharge, locale) + QStringLiteral(" %");
    }
    if (outage.action) {
        texts.action = QString::fromStdString(*outage.action);
    }
    return texts;
}

QString ReadingsCsv(const std::vector<ReadingBucket>& buckets) {
    QStringList header{QStringLiteral("time")};
    for (const Series series : kChartSeries) {
        const QString column = SeriesColumn(series);
        // The order mean, lowest, highest must match the order in which the rows below append
        // their values.
        header << column << column + QStringLiteral("_min") << column + QStringLiteral("_max");
    }
    const QString lineEnd = QStringLiteral("\r\n");
    QString csv = header.join(QLatin1Char(',')) + lineEnd;
    for (const ReadingBucket& bucket : buckets) {
        // The Z is literal text in the format, so the time has to be converted to UTC here for it
        // to be true.
        QStringList fields{QDateTime::fromSecsSinceEpoch(bucket.start, Qt::UTC)
                               .toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss'Z'"))};
        for (const Series series : kChartSeries) {
            if (const auto& span = bucket[series]) {
                fields << csvNumber(span->mean) << csvNumber(span->min) << csvNumber(span->max);
            } else {
                // Three empty fields keep the later series under their own headers; each row has 1
                // + 5 * 3 = 16 fields.
                fields << QString() << QString() << QString();
            }
        }
        csv += fields.join(QLatin1Char(',')) + lineEnd;
    }
    return csv;
}

} // namespace zorvanta::history
