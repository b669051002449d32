// The history file at a 1 s refresh: what pruning a whole day costs (the first commit after a
// day away: a day of polls and, past 400 days, a day of minutes go), how big the file grows once
// it keeps all it keeps, one minute's commit in normal running, the chart's query over a
// day, a month and a year, and the points the chart draws for each range.

#include "Fakes.h"
#include "HistoryChart.h"
#include "HistoryReader.h"
#include "HistoryStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <memory>
#include <sqlite3.h>
#include <string>

namespace {

using namespace zorvanta::history;
using zorvanta::testing::SettableClock;

constexpr std::int64_t kDay = 86400;
// 2027-01-01 00:00:00 UTC
constexpr std::int64_t kFirstDay = 1'798'761'600;

// One poll as a UPS on mains answers it: one decimal, a little noise.
HistoryReading pollAt(std::int64_t time) {
    const auto wobble = static_cast<double>((time * 7919) % 41) / 10.0;
    HistoryReading reading;
    reading.time = time;
    reading.inputVoltage = 228.0 + wobble;
    reading.inputFaultVoltage = 228.0 + wobble;
    reading.outputVoltage = 229.0 + wobble / 2;
    reading.loadPercent = 30 + static_cast<int>(time % 9);
    reading.inputFrequency = 49.9 + static_cast<double>(time % 3) / 10.0;
    reading.batteryVoltage = 13.5 + static_cast<double>(time % 2) / 10.0;
    reading.temperature = 25.0 + static_cast<double>(time % 4) / 10.0;
    reading.batteryCharge = 97.5 + static_cast<double>(time % 5) / 10.0;
    reading.flags = "00001001";
    return reading;
}

// Writes a day of polls at one a second straight into the file; the store's next commit turns
// them into minutes as a day of minute commits would have.
void writeDayOfPolls(const QString& path, std::int64_t dayStart) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READWRITE, nullptr);
    sqlite3_busy_timeout(db, 1000);
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO readings VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)",
                       -1, &insert, nullptr);
    for (std::int64_t time = dayStart; time < dayStart + kDay; ++time) {
        const HistoryReading reading = pollAt(time);
        sqlite3_bind_int64(insert, 1, time);
        sqlite3_bind_double(insert, 2, *reading.inputVoltage);
        sqlite3_bind_double(insert, 3, *reading.inputFaultVoltage);
        sqlite3_bind_double(insert, 4, *reading.outputVoltage);
        sqlite3_bind_int(insert, 5, *reading.loadPercent);
        sqlite3_bind_double(insert, 6, *reading.inputFrequency);
        sqlite3_bind_double(insert, 7, *reading.batteryVoltage);
        sqlite3_bind_double(insert, 8, *reading.temperature);
        sqlite3_bind_double(insert, 9, *reading.batteryCharge);
        sqlite3_bind_text(insert, 10, reading.flags->c_str(), -1, SQLITE_STATIC);
        sqlite3_step(insert);
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close_v2(db);
}

std::int64_t rowsOf(const QString& path, const std::string& table) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* query = nullptr;
    sqlite3_prepare_v2(db, ("SELECT count(*) FROM " + table).c_str(), -1, &query, nullptr);
    const std::int64_t rows =
        sqlite3_step(query) == SQLITE_ROW ? sqlite3_column_int64(query, 0) : -1;
    sqlite3_finalize(query);
    sqlite3_close_v2(db);
    return rows;
}

double megabytesOf(const QString& path) {
    return static_cast<double>(QFileInfo(path).size()) / 1e6;
}

// The file of the last full run of History_PruneFullDay, for the queries.
struct YearFile {
    std::unique_ptr<QTemporaryDir> folder;
    QString path;
    std::int64_t end = 0;
};
YearFile& yearFile() {
    static YearFile file;
    return file;
}

// The store over the file of History_PruneFullDay; none, and the benchmark skipped, when that
// did not run.
std::unique_ptr<HistoryStore> openYearFile(benchmark::State& state, const SettableClock& clock) {
    if (yearFile().path.isEmpty()) {
        state.SkipWithError("needs the file of History_PruneFullDay");
        return nullptr;
    }
    return std::make_unique<HistoryStore>(yearFile().path, clock, HistoryStore::LogLine());
}

// Each iteration puts the polls of one more day into the file and has the store make their
// minutes (not timed), then moves the clock on by a day and times the commit that prunes: the
// polls of the day now two days old go, and past 400 days the minutes of the day now 400 days
// old. At the end the file holds everything it ever holds at a 1 s refresh: 400 days of
// minutes and 48 hours of polls.
void History_PruneFullDay(benchmark::State& state) {
    auto folder = std::make_unique<QTemporaryDir>();
    const QString path = folder->filePath(QStringLiteral("history.sqlite3"));
    SettableClock clock(kFirstDay);
    auto store = std::make_unique<HistoryStore>(path, clock, HistoryStore::LogLine());
    std::int64_t day = 0;
    double slowestMs = 0.0;
    for (auto _ : state) {
        state.PauseTiming();
        writeDayOfPolls(path, kFirstDay + day * kDay);
        clock.set(kFirstDay + (day + 1) * kDay);
        store->Flush();
        clock.set(kFirstDay + (day + 2) * kDay);
        state.ResumeTiming();
        const auto before = std::chrono::steady_clock::now();
        store->Flush();
        const std::chrono::duration<double, std::milli> took =
            std::chrono::steady_clock::now() - before;
        slowestMs = std::max(slowestMs, took.count());
        ++day;
    }
    state.counters["slowest_ms"] = slowestMs;

    writeDayOfPolls(path, kFirstDay + day * kDay);
    const std::int64_t end = kFirstDay + (day + 1) * kDay;
    clock.set(end);
    store->Flush();
    store.reset();
    state.counters["minute_rows"] = static_cast<double>(rowsOf(path, "minute_tenths"));
    state.counters["poll_rows"] = static_cast<double>(rowsOf(path, "readings"));
    state.counters["file_MB"] = megabytesOf(path);
    state.counters["wal_MB_after_close"] = megabytesOf(path + QStringLiteral("-wal"));
    yearFile() = YearFile{std::move(folder), path, end};
}
BENCHMARK(History_PruneFullDay)->Iterations(402)->Unit(benchmark::kMillisecond);

// Normal running at 1 s: sixty polls, then the minute's commit with its small prune.
void History_MinuteAtOneSecond(benchmark::State& state) {
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("history.sqlite3"));
    SettableClock clock(kFirstDay);
    HistoryStore store(path, clock, HistoryStore::LogLine());
    std::int64_t time = kFirstDay;
    for (auto _ : state) {
        for (int second = 0; second < 60; ++second, ++time) {
            clock.set(time);
            store.Record(pollAt(time));
        }
    }
}
BENCHMARK(History_MinuteAtOneSecond)->Unit(benchmark::kMicrosecond);

// The chart's question: a range in 2000 buckets with the extremes of each.
void History_ReadingsOver(benchmark::State& state) {
    const YearFile& file = yearFile();
    SettableClock clock(file.end);
    const auto store = openYearFile(state, clock);
    if (!store) {
        return;
    }
    const std::int64_t span = state.range(0) * kDay;
    std::size_t buckets = 0;
    for (auto _ : state) {
        buckets = store->ReadingsOver(file.end - span, file.end, 2000).size();
        benchmark::DoNotOptimize(buckets);
    }
    state.counters["buckets"] = static_cast<double>(buckets);
}
BENCHMARK(History_ReadingsOver)->Arg(1)->Arg(30)->Arg(365)->Unit(benchmark::kMillisecond);

// The status server's question for /history and /api/history: a day, a week or a month in 720
// columns, through the read-only connection of the server's threads.
void History_ServerRange(benchmark::State& state) {
    const YearFile& file = yearFile();
    if (file.path.isEmpty()) {
        state.SkipWithError("needs the file of History_PruneFullDay");
        return;
    }
    HistoryReader reader(file.path);
    const std::int64_t span = state.range(0) * kDay;
    std::size_t buckets = 0;
    for (auto _ : state) {
        const auto extract = reader.Read(file.end - span, file.end, 720);
        buckets = extract ? extract->buckets.size() : 0;
        benchmark::DoNotOptimize(buckets);
    }
    state.counters["buckets"] = static_cast<double>(buckets);
}
BENCHMARK(History_ServerRange)->Arg(1)->Arg(7)->Arg(30)->Unit(benchmark::kMillisecond);

// What the history tab does for a range 2 000 pixel columns wide before Qt draws: the query
// and the min/max line of each of its five series.
void History_ChartPoints(benchmark::State& state) {
    const YearFile& file = yearFile();
    SettableClock clock(file.end);
    const auto store = openYearFile(state, clock);
    if (!store) {
        return;
    }
    const auto range = static_cast<ChartRange>(state.range(0));
    std::size_t points = 0;
    for (auto _ : state) {
        const auto buckets = store->ReadingsOver(file.end - RangeSeconds(range), file.end, 2000);
        points = 0;
        for (const Series series : kChartSeries) {
            points += MinMaxTrace(buckets, series).size();
        }
        benchmark::DoNotOptimize(points);
    }
    state.SetLabel(RangeText(range).toStdString());
    state.counters["points"] = static_cast<double>(points);
}
BENCHMARK(History_ChartPoints)
    ->DenseRange(static_cast<int>(ChartRange::Hour), static_cast<int>(ChartRange::Year))
    ->Unit(benchmark::kMillisecond);

} // namespace
