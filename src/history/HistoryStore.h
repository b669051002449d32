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
// committed at once and durably, so the record survives the power cut it describes. A write
// that fails for a passing cause (another program holds the write lock, a full disk, an I/O
// error, a log that cannot be written) keeps the file: the readings wait in memory, at most
// kPendingReadingsKept of them, and the outages begun or ended meanwhile, until a later write
// succeeds, with one log line when it fails and one when it works again. Only a file that is
// corrupt or written by a later program is renamed with a suffix and a new one started.
// Nothing is thrown, and no call waits on a lock for longer than kBusyTimeout.
//
// The wall clock may step (NTP at boot, a dead RTC battery): the minute commits go on at each
// change of the clock's minute, a reading stamped before one already kept never replaces it,
// and an outage never ends before the last reading seen in it.
//
// Record, RecordAction and Flush run on one thread, the one the log lines belong to. The
// queries may run on any thread; they never set a file aside (the next write does).
class HistoryStore {
public:
    using LogLine = std::function<void(const QString&)>;

    static constexpr std::int64_t kPollRowsKeptSeconds = 48 * 3600;
    static constexpr std::int64_t kMinuteRowsKeptSeconds = 400 * 86400;
    static constexpr std::chrono::milliseconds kBusyTimeout{100};
    // Readings held while the file cannot be written: an hour of polls once a second. The
    // oldest go first.
    static constexpr std::size_t kPendingReadingsKept = 3600;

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
    // A battery test that has ended, committed at once; while the file cannot be written it
    // waits in memory with the readings.
    void RecordBatteryTest(const BatteryTestRecord& test);
    // A battery health warning given at `time` at that percentage, committed at once, or
    // waiting as a test does.
    void RecordHealthWarning(std::int64_t time, int healthPercent);
    // Commits the pending readings now, with the minute under way as far as it goes, and drops
    // rows past their keeping time.
    void Flush();

    bool IsOpen() const;
    // How many files this store has set aside.
    int FilesSetAside() const;
    const QString& Path() const { return path_; }

    // The committed readings with start <= time < end, in at most `maxBuckets` buckets of equal
    // length (the last may be shorter); buckets without readings are left out.
    std::vector<ReadingBucket> ReadingsOver(std::int64_t start, std::int64_t end,
                                            std::size_t maxBuckets) const;
    // Every outage, newest first.
    std::vector<OutageRecord> Outages() const;
    // With the outages that wait to be written. While the file cannot be read for a passing
    // cause, from what it held when it last could; empty when no file was ever read, or since
    // the file was set aside.
    std::optional<OutageTotals> Totals() const;
    // Every outage that has ended and every test until battery low, oldest first, with their
    // committed readings (a test's up to the poll that saw it end); what the battery's runtime
    // is learned from.
    std::vector<DischargeRecord> Discharges() const;
    // Every battery test, oldest first, those that wait to be written last.
    std::vector<BatteryTestRecord> BatteryTests() const;
    // The percentage of the last battery health warning, one that waits to be written
    // included; empty when none was given.
    std::optional<int> LastHealthWarning() const;

private:
    struct Connection;
    struct OpenOutage {
        std::int64_t id = 0; // 0 while the open file holds no row for it
        std::int64_t started = 0;
        std::int64_t lastSeen = 0; // the latest reading time in it
        std::optional<double> lowestBatteryVoltage;
        std::optional<double> lowestCharge;
        std::optional<std::string> action;
        bool changed = false;              // its lows changed since the last commit
        std::optional<std::int64_t> ended; // set once the mains are back
    };
    // Minute: the readings, the minutes that are over, the pruning. Final: the same with the
    // minute under way. Durable: the readings and the outage, synced to the disk.
    enum class Commit { Minute, Final, Durable };

    std::int64_t now() const;
    void openAtStart();
    void reopenQuietly();
    std::unique_ptr<Connection> openFile(SqliteError& error, bool& fileIsBad) const;
    void setAside(const SqliteError& cause);
    bool write(Commit kind);
    bool writeOnce(Commit kind, SqliteError& error);
    bool writeOutage(Connection& connection, OpenOutage& outage, SqliteError& error);
    void failed(const SqliteError& error);
    void keepPendingBounded();
    void emitLogLines(std::unique_lock<std::mutex>& lock);
    bool writeBatteryRecords(Connection& connection, SqliteError& error);

    const QString path_;
    const platform::Clock& clock_;
    LogLine log_;
    mutable std::mutex mutex_;
    std::unique_ptr<Connection> connection_;
    // Writing failed and has not succeeded since: further failures pass without a log line.
    bool failing_ = false;
    int filesSetAside_ = 0;
    // The outage totals of the file as last read.
    mutable std::optional<OutageTotals> fileTotals_;
    std::size_t droppedWhileFailing_ = 0;
    std::vector<HistoryReading> pending_;
    // Battery tests and health warnings (time, percentage) that wait to be written.
    std::vector<BatteryTestRecord> pendingTests_;
    std::vector<std::pair<std::int64_t, int>> pendingHealthWarnings_;
    std::optional<OpenOutage> outage_;
    // Outages that ended while the file could not be written.
    std::vector<OpenOutage> endedOutages_;
    // The outage the last run left open in the file: the first reading on battery goes on
    // with it rather than count a second outage.
    std::optional<OpenOutage> unfinished_;
    // For the same when the file could not be read at the start: whether it has been read in
    // this run, and whether the run's first reading was on battery.
    bool fileReadThisRun_ = false;
    bool readingSeen_ = false;
    bool firstReadingOnBattery_ = false;
    // The latest reading time kept in the file; a reading before it comes from a clock that
    // was stepped back.
    std::int64_t latestKept_ = 0;
    std::int64_t committedMinute_ = 0;
    std::vector<QString> logLines_;
};

} // namespace zorvanta::history
