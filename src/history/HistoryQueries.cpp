/*
 * Answers chart and outage queries with plain SQL over a connection the caller supplies. A range
 * of readings is cut into equal buckets, which are filled from up to three tables of different
 * fineness: polls, minute rows and hour rows. The time borders between these sources are worked
 * out first, so that a stretch of time is read from one table only. Everything is summed per
 * bucket and series, weighted by sample count, and turned into means and extremes at the end.
 */
#include "HistoryQueries.h"

#include "TimeBuckets.h"

#include <algorithm>
#include <array>
#include <limits>

namespace zorvanta::history {

namespace {

// Running mean and extremes of one series within one bucket.
struct SpanSum {
    // The infinities make the first value added become both extremes. They remain in an untouched
    // sum, so weight has to be checked before min and max are used.
    double min = std::numeric_limits<double>::infinity();
    double max = -std::numeric_limits<double>::infinity();
    double sum = 0.0;
    double weight = 0.0;

    void Add(double low, double high, double mean, double samples) {
        min = std::min(min, low);
        max = std::max(max, high);
        // Weighting by samples lets rows of different fineness mix: 230 over 30 samples and 220
        // over 10 give 9100 / 40 = 227.5, not 225.
        sum += mean * samples;
        weight += samples;
    }
};

} // namespace

std::vector<ReadingBucket> QueryReadingsOver(sqlite3* db, std::int64_t minutesEnd,
                                             std::int64_t start, std::int64_t end,
                                             std::size_t maxBuckets) {
    if (end <= start || maxBuckets == 0) {
        return {};
    }
    const auto span = static_cast<std::uint64_t>(end - start);
    // Rounds up, so that the count never exceeds maxBuckets, and keeps at least one second per
    // bucket. A span of 86400 s in at most 1000 buckets gives a width of 87 s and 994 buckets.
    const std::uint64_t width = std::max<std::uint64_t>(1, (span + maxBuckets - 1) / maxBuckets);
    const std::size_t bucketCount = static_cast<std::size_t>((span + width - 1) / width);
    std::vector<std::array<SpanSum, kSeriesCount>> sums(bucketCount);
    const auto bucketOf = [&](std::int64_t time) {
        // Valid only for start <= time < end: an earlier time would wrap around when made
        // unsigned, a later one could index past sums. The bounds bound to the queries below keep
        // to this.
        return static_cast<std::size_t>(static_cast<std::uint64_t>(time - start) / width);
    };

    SqliteError error;
    // Buckets of an hour or more are drawn from the hour rows, those of a minute or more from
    // the minute rows, finer ones from the polls wherever these are kept. Each source covers
    // what the coarser ones do not: the polls not yet in a minute row, the minutes of the hour
    // under way and of the part hour at the start of the range.
    std::int64_t split = minutesEnd;
    // For fine buckets the border moves back from the end of the minute rows to the minute of the
    // oldest poll. That whole minute is then read from the polls and its minute row is left out,
    // so it is not counted twice. With no polls at all the border stays at minutesEnd.
    if (width < static_cast<std::uint64_t>(kMinute)) {
        auto oldestPoll = Statement::Prepare(db, "SELECT min(time) FROM readings", error);
        // An aggregate without GROUP BY yields one row even for an empty table, with NULL as its
        // value, so getting no row here means that the read failed.
        if (!oldestPoll || oldestPoll->Step() != SQLITE_ROW) {
            return {};
        }
        if (!oldestPoll->IsNull(0)) {
            split = MinuteStart(oldestPoll->Integer(0));
        }
    }
    const bool fromHours = width >= static_cast<std::uint64_t>(kHour);
    // The first full hour at or after start. Subtracting 1 keeps a start that is already on the
    // hour from being pushed to the next one.
    const std::int64_t hoursFrom = fromHours ? HourStart(start - 1) + kHour : start;
    // Hour rows are used up to the hour that contains split. The max keeps the borders in order
    // when no full hour fits between them, and for finer buckets both borders equal start, which
    // leaves the hour query empty.
    const std::int64_t hoursUntil = fromHours ? std::max(hoursFrom, HourStart(split)) : start;
    // The series columns of the three SELECTs have to follow the series index, because the loops
    // below compute column numbers from it.
    auto polls = Statement::Prepare(
        db,
        "SELECT time, input_voltage, input_fault_voltage, output_voltage, load_percent,"
        " input_frequency, battery_voltage, temperature, battery_charge"
        " FROM readings WHERE time >= ?1 AND time < ?2",
        error);
    auto minutes = Statement::Prepare(
        db,
        "SELECT time, samples, input_voltage_min, input_voltage_max, input_voltage,"
        " input_fault_voltage, output_voltage, load_percent, input_frequency, battery_voltage,"
        " temperature, battery_charge FROM minute_tenths WHERE time >= ?1 AND time < ?2",
        error);
    auto hours = Statement::Prepare(
        db,
        "SELECT time, samples, input_voltage, input_voltage_min, input_voltage_max,"
        " input_fault_voltage, input_fault_voltage_min, input_fault_voltage_max,"
        " output_voltage, output_voltage_min, output_voltage_max,"
        " load_percent, load_percent_min, load_percent_max,"
        " input_frequency, input_frequency_min, input_frequency_max,"
        " battery_voltage, battery_voltage_min, battery_voltage_max,"
        " temperature, temperature_min, temperature_max,"
        " battery_charge, battery_charge_min, battery_charge_max"
        " FROM hour_tenths WHERE time >= ?1 AND time < ?2",
        error);
    if (!polls || !minutes || !hours) {
        return {};
    }
    // Polls carry the newest part of the range, from split on, and count as one sample each.
    polls->Bind(1, std::max(start, split));
    polls->Bind(2, end);
    while (polls->Step() == SQLITE_ROW) {
        auto& bucket = sums[bucketOf(polls->Integer(0))];
        for (std::size_t series = 0; series < kSeriesCount; ++series) {
            const int column = static_cast<int>(series) + 1;
            if (!polls->IsNull(column)) {
                const double value = polls->Real(column);
                bucket[series].Add(value, value, value, 1.0);
            }
        }
    }
    const auto addMinutes = [&](std::int64_t from, std::int64_t until) {
        minutes->Bind(1, from);
        minutes->Bind(2, until);
        while (minutes->Step() == SQLITE_ROW) {
            auto& bucket = sums[bucketOf(minutes->Integer(0))];
            const auto samples = static_cast<double>(minutes->Integer(1));
            const auto tenths = [&](int column) {
                // Minute and hour rows hold tenths, so 2305 stands for 230.5; poll values are used
                // as they are.
                return minutes->Real(column) / 10.0;
            };
            // Only the input voltage has its own extremes in a minute row. Where they are NULL,
            // the mean stands in for them.
            if (!minutes->IsNull(4)) {
                const double mean = tenths(4);
                bucket[0].Add(minutes->IsNull(2) ? mean : tenths(2),
                              minutes->IsNull(3) ? mean : tenths(3), mean, samples);
            }
            for (std::size_t series = 1; series < kSeriesCount; ++series) {
                const int column = static_cast<int>(series) + 4;
                if (!minutes->IsNull(column)) {
                    const double mean = tenths(column);
                    // With no extremes stored, the minute's mean serves as lowest and highest, so
                    // a shorter dip in these series does not show here.
                    bucket[series].Add(mean, mean, mean, samples);
                }
            }
        }
        // SQLite refuses new bindings on a statement that has been stepped until it is reset, and
        // the hour case runs this one twice.
        minutes->Reset();
    };
    // For a range from 10:20 to 14:40 in four buckets, with split at 14:35, this call reads the
    // minutes 10:20 to 11:00 and the next one 14:00 to 14:35. Hour rows cover 11:00 to 14:00 and
    // polls the last five minutes.
    if (fromHours) {
        addMinutes(start, std::min({end, split, hoursFrom}));
    }
    addMinutes(std::max(start, hoursUntil), std::min(end, split));
    hours->Bind(1, hoursFrom);
    hours->Bind(2, std::min(end, hoursUntil));
    while (hours->Step() == SQLITE_ROW) {
        auto& bucket = sums[bucketOf(hours->Integer(0))];
        const auto samples = static_cast<double>(hours->Integer(1));
        for (std::size_t series = 0; series < kSeriesCount; ++series) {
            // Three columns per series after time and samples, in the order mean, lowest, highest:
            // series 1 starts at column 5.
            const int column = static_cast<int>(series) * 3 + 2;
            if (!hours->IsNull(column)) {
                const double mean = hours->Real(column) / 10.0;
                const double low =
                    hours->IsNull(column + 1) ? mean : hours->Real(column + 1) / 10.0;
                const double high =
                    hours->IsNull(column + 2) ? mean : hours->Real(column + 2) / 10.0;
                bucket[series].Add(low, high, mean, samples);
            }
        }
    }

    std::vector<ReadingBucket> buckets;
    for (std::size_t index = 0; index < bucketCount; ++index) {
        ReadingBucket bucket;
        bool any = false;
        for (std::size_t series = 0; series < kSeriesCount; ++series) {
            const SpanSum& sum = sums[index][series];
            if (sum.weight > 0.0) {
                bucket.series[series] = SeriesSpan{sum.min, sum.max, sum.sum / sum.weight};
                any = true;
            }
        }
        if (any) {
            bucket.start = start + static_cast<std::int64_t>(index * width);
            // Only the last bucket can be cut short: in the 87 s example it starts at 86391 and
            // ends at 86400 instead of 86478.
            bucket.end = std::min(end, bucket.start + static_cast<std::int64_t>(width));
            buckets.push_back(bucket);
        }
    }
    return buckets;
}

std::vector<OutageRecord> QueryOutages(sqlite3* db) {
    SqliteError error;
    // The id breaks ties between outages that started in the same second, which keeps the order
    // stable. The selected columns must stay in the order of OutageRecord's members, since the
    // record is filled by position.
    auto query = Statement::Prepare(db,
                                    "SELECT id, started, ended, lowest_battery_voltage,"
                                    " lowest_charge, action FROM outages"
                                    " ORDER BY started DESC, id DESC",
                                    error);
    if (!query) {
        return {};
    }
    std::vector<OutageRecord> outages;
    while (query->Step() == SQLITE_ROW) {
        outages.push_back(OutageRecord{query->Integer(0), query->Integer(1),
                                       query->OptionalInteger(2), query->OptionalReal(3),
                                       query->OptionalReal(4), query->OptionalText(5)});
    }
    return outages;
}

} // namespace zorvanta::history
