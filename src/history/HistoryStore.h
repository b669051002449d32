#pragma once

#include "Clock.h"
#include "HistoryReading.h"

#include <QString>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace zorvanta::history {

struct SqliteError;
class Statement;

// The history of the UPS in one SQLite file: every evaluated poll for 48 hours, one row per
// minute for 400 days, and one row per outage (docs/history.md describes the tables).
//
// It never stands in the way of the monitoring: readings are committed once a minute by the
// injected clock; the start and the end of an outage and the power-fail sequence's action are
// committed at once and durably, so the record survives the power cut it describes. A file that
// fails (full disk, locked, corrupt, written by a later program) is renamed with a suffix and
// a new one started, with one log line; while no file can be written the readings are dropped
// and the store tries again once a minute, quietly. Nothing is thrown, and no call waits on a
// lock for longer than kBusyTimeout.
//
// Record, RecordAction and Flush run on one thread, the one the log lines belong to. The
// queries may run on any thread; they never set a file aside (the next write does).
class HistoryStore {
public:
    using LogLine = std::function<void(const QString&)>;

    static constexpr std::int64_t kPollRowsKeptSeconds = 48 * 3600;
    static constexpr std::int64_t kMinuteRowsKeptSeconds = 400 * 86400;
    static constexpr std::chrono::milliseconds kBusyTimeout{100};

    // Opens or creates the file at `path` (mode 0600, its folder made when missing).
    HistoryStore(QString path, const platform::Clock& clock, LogLine log);
    // Commits what is pending.
    ~HistoryStore();
    HistoryStore(const HistoryStore&) = delete;
    HistoryStore& operator=(const HistoryStore&) = delete;

    // One evaluated poll. A reading with the power-fail bit starts an outage when none lasts,
    // one without it ends the outage; both are committed at once.
    void Record(const HistoryReading& reading);
    // The power-fail sequence's action, committed before it acts. It belongs to the outage in
    // progress (one is started now when none is known).
    void RecordAction(OutageAction action);
    // A battery test that has ended, committed at once.
    void RecordBatteryTest(const BatteryTestRecord& test);
    // A battery health warning given at `time` at that percentage, committed at once.
    void RecordHealthWarning(std::int64_t time, int healthPercent);
    // Commits the pending readings now, with the minute under way as far as it goes, and drops
    // rows past their keeping time.
    void Flush();

    bool IsOpen() const;
    const QString& Path() const { return path_; }

    // The committed readings with start <= time < end, in at most `maxBuckets` buckets of equal
    // length (the last may be shorter); buckets without readings are left out.
    std::vector<ReadingBucket> ReadingsOver(std::int64_t start, std::int64_t end,
                                            std::size_t maxBuckets) const;
    // Every outage, newest first.
    std::vector<OutageRecord> Outages() const;
    // Empty when no file is open or the file cannot be read.
    std::optional<OutageTotals> Totals() const;
    // Every outage that has ended and every test until battery low, oldest first, with their
    // committed readings (a test's up to the poll that saw it end); what the battery's runtime
    // is learned from.
    std::vector<DischargeRecord> Discharges() const;
    // Every battery test, oldest first.
    std::vector<BatteryTestRecord> BatteryTests() const;
    // The percentage of the last battery health warning; empty when none was given.
    std::optional<int> LastHealthWarning() const;

private:
    struct Connection;
    struct OpenOutage {
        std::int64_t id = 0; // 0 while the open file holds no row for it
        std::int64_t started = 0;
        std::optional<double> lowestBatteryVoltage;
        std::optional<double> lowestCharge;
        std::optional<std::string> action;
        bool changed = false; // its lows changed since the last commit
    };
    // Minute: the readings, the minutes that are over, the pruning. Final: the same with the
    // minute under way. Durable: the readings and the outage, synced to the disk.
    enum class Commit { Minute, Final, Durable };

    std::int64_t now() const;
    void openAtStart();
    void reopenQuietly();
    std::unique_ptr<Connection> openFile(SqliteError& error, bool& fileIsBad) const;
    void setAside(const SqliteError& cause);
    bool write(Commit kind, const std::optional<std::int64_t>& outageEnded);
    bool writeOnce(Commit kind, const std::optional<std::int64_t>& outageEnded, SqliteError& error);
    void emitLogLines(std::unique_lock<std::mutex>& lock);
    // Runs one statement at once and durably, setting the file aside as a failed write does.
    void writeRecord(const char* sql, const std::function<void(Statement&)>& bind);

    const QString path_;
    const platform::Clock& clock_;
    LogLine log_;
    mutable std::mutex mutex_;
    std::unique_ptr<Connection> connection_;
    // A file failed and could not even be set aside: the store stays off for this run.
    bool stopped_ = false;
    // Writing failed and has not succeeded since: further failures pass without a log line
    // and without setting the new file aside.
    bool failing_ = false;
    std::vector<HistoryReading> pending_;
    std::optional<OpenOutage> outage_;
    std::int64_t nextMinuteCommit_ = 0;
    std::vector<QString> logLines_;
};

} // namespace zorvanta::history
