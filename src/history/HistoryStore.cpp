#include "HistoryStore.h"

#include "FileSync.h"
#include "HistorySchema.h"
#include "Sqlite.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

namespace zorvanta::history {

namespace {

constexpr std::int64_t kMinute = 60;
constexpr std::int64_t kHour = 3600;

std::int64_t minuteStart(std::int64_t time) {
    return time - (time % kMinute + kMinute) % kMinute;
}

std::int64_t hourStart(std::int64_t time) {
    return time - (time % kHour + kHour) % kHour;
}

const char* actionText(OutageAction action) {
    switch (action) {
    case OutageAction::Shutdown:
        return "Shutdown";
    case OutageAction::Hibernate:
        return "Hibernate";
    case OutageAction::Suspend:
        return "Suspend";
    case OutageAction::Program:
        return "Program";
    }
    return "";
}

std::optional<double> lowerOf(const std::optional<double>& known,
                              const std::optional<double>& value) {
    if (!known || (value && *value < *known)) {
        return value ? value : known;
    }
    return known;
}

QString textOf(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

constexpr const char* kInsertReading =
    "INSERT OR REPLACE INTO readings(time, input_voltage, input_fault_voltage, output_voltage,"
    " load_percent, input_frequency, battery_voltage, temperature, battery_charge, flags)"
    " VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)";
constexpr const char* kInsertOutage =
    "INSERT INTO outages(started, ended, lowest_battery_voltage, lowest_charge, action)"
    " VALUES(?2, ?3, ?4, ?5, ?6)";
constexpr const char* kUpdateOutage =
    "UPDATE outages SET started = ?2, ended = ?3, lowest_battery_voltage = ?4,"
    " lowest_charge = ?5, action = ?6 WHERE id = ?1";
// The polls of each minute from ?1 to ?2 become one row: the means, the input voltage's
// extremes, and each status bit that was set in any of its polls. A minute done again (a
// poll came late) replaces its row.
constexpr const char* kAggregateMinutes =
    "INSERT OR REPLACE INTO minute_tenths SELECT time / 60 * 60, count(*),"
    " CAST(round(avg(input_voltage) * 10) AS INTEGER),"
    " CAST(round(min(input_voltage) * 10) AS INTEGER),"
    " CAST(round(max(input_voltage) * 10) AS INTEGER),"
    " CAST(round(avg(input_fault_voltage) * 10) AS INTEGER),"
    " CAST(round(avg(output_voltage) * 10) AS INTEGER),"
    " CAST(round(avg(load_percent) * 10) AS INTEGER),"
    " CAST(round(avg(input_frequency) * 10) AS INTEGER),"
    " CAST(round(avg(battery_voltage) * 10) AS INTEGER),"
    " CAST(round(avg(temperature) * 10) AS INTEGER),"
    " CAST(round(avg(battery_charge) * 10) AS INTEGER),"
    " max(substr(flags, 1, 1)) || max(substr(flags, 2, 1)) || max(substr(flags, 3, 1))"
    " || max(substr(flags, 4, 1)) || max(substr(flags, 5, 1)) || max(substr(flags, 6, 1))"
    " || max(substr(flags, 7, 1)) || max(substr(flags, 8, 1))"
    " FROM readings WHERE time >= ?1 AND time < ?2 GROUP BY time / 60";
// Where the minutes end: polls from here on are not in a minute row yet.
constexpr const char* kMinutesEnd = "SELECT coalesce(max(time) + 60, 0) FROM minute_tenths";
constexpr const char* kDeletePolls = "DELETE FROM readings WHERE time < ?1";
constexpr const char* kDeleteMinutes = "DELETE FROM minute_tenths WHERE time < ?1";
constexpr const char* kDeleteHours = "DELETE FROM hour_tenths WHERE time < ?1";
// An outage still open in the file was being recorded when the program stopped: it ended, as
// far as anyone knows, with the last reading kept.
constexpr const char* kCloseUnfinishedOutages =
    "UPDATE outages SET ended = max(started,"
    " coalesce((SELECT max(time) FROM readings), 0),"
    " coalesce((SELECT max(time) + 59 FROM minute_tenths), 0))"
    " WHERE ended IS NULL";

// Creates the file with mode 0600 before SQLite opens it; SQLite gives its -wal and -shm files
// the mode of the database file.
bool prepareFile(const QString& path, SqliteError& error) {
    const QString folder = QFileInfo(path).absolutePath();
    // The folders made here are private, like the ones the password key makes.
    if (!platform::CreatePrivateFolder(folder)) {
        error = {SQLITE_CANTOPEN, "cannot make the folder " + folder.toStdString()};
        return false;
    }
    const QByteArray name = QFile::encodeName(path);
    const int descriptor = ::open(name.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (descriptor < 0 || ::fchmod(descriptor, 0600) != 0) {
        error = {SQLITE_CANTOPEN, std::strerror(errno)};
        if (descriptor >= 0) {
            ::close(descriptor);
        }
        return false;
    }
    ::close(descriptor);
    return true;
}

// Failures that say the file itself is unusable, so that only a new file helps.
bool fileIsUnusable(int code) {
    const int primary = code & 0xff;
    return primary == SQLITE_NOTADB || primary == SQLITE_CORRUPT || primary == SQLITE_BUSY ||
           primary == SQLITE_LOCKED;
}

// Running mean and extremes of one series within one bucket.
struct SpanSum {
    double min = std::numeric_limits<double>::infinity();
    double max = -std::numeric_limits<double>::infinity();
    double sum = 0.0;
    double weight = 0.0;

    void Add(double low, double high, double mean, double samples) {
        min = std::min(min, low);
        max = std::max(max, high);
        sum += mean * samples;
        weight += samples;
    }
};

} // namespace

struct HistoryStore::Connection {
    sqlite3* db = nullptr;
    Statement insertReading;
    Statement insertOutage;
    Statement updateOutage;
    Statement aggregateMinutes;
    Statement deletePolls;
    Statement deleteMinutes;
    Statement aggregateHours;
    Statement deleteHours;
    Statement minutesEnd;
    std::int64_t minutesEndTime = 0;

    Connection() = default;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection() {
        // The statements are finalized after this body; close_v2 waits for them.
        sqlite3_close_v2(db);
    }
};

HistoryStore::HistoryStore(QString path, const platform::Clock& clock, LogLine log)
    : path_(std::move(path)), clock_(clock), log_(std::move(log)) {
    std::unique_lock lock(mutex_);
    nextMinuteCommit_ = minuteStart(now()) + kMinute;
    openAtStart();
    emitLogLines(lock);
}

HistoryStore::~HistoryStore() {
    Flush();
}

std::int64_t HistoryStore::now() const {
    return clock_.now().toSecsSinceEpoch();
}

std::unique_ptr<HistoryStore::Connection> HistoryStore::openFile(SqliteError& error,
                                                                 bool& fileIsBad) const {
    fileIsBad = false;
    if (!prepareFile(path_, error)) {
        return nullptr;
    }
    auto connection = std::make_unique<Connection>();
    const QByteArray name = QFile::encodeName(path_);
    const int opened = sqlite3_open_v2(name.constData(), &connection->db,
                                       SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (opened != SQLITE_OK) {
        error = LastError(connection->db, opened);
        return nullptr;
    }
    sqlite3* db = connection->db;
    sqlite3_extended_result_codes(db, 1);
    sqlite3_busy_timeout(db, static_cast<int>(kBusyTimeout.count()));

    const auto fail = [&](const SqliteError& cause) {
        error = cause;
        fileIsBad = fileIsUnusable(cause.code);
        return nullptr;
    };
    SqliteError cause;
    auto journal = Statement::Prepare(db, "PRAGMA journal_mode = WAL", cause);
    if (!journal) {
        return fail(cause);
    }
    if (const int code = journal->Step(); code != SQLITE_ROW) {
        return fail(LastError(db, code));
    }
    if (journal->OptionalText(0) != std::optional<std::string>("wal")) {
        return fail({SQLITE_CANTOPEN, "the file cannot keep a write-ahead log"});
    }
    journal->Reset();

    int version = 0;
    if (!ReadSchemaVersion(db, version, cause)) {
        return fail(cause);
    }
    if (version > kSchemaVersion) {
        error = {SQLITE_NOTADB, "written by a later version of the program (schema " +
                                    std::to_string(version) + ")"};
        fileIsBad = true;
        return nullptr;
    }
    if (!MigrateSchema(db, version, cause) || !Execute(db, "PRAGMA synchronous = NORMAL", cause)) {
        return fail(cause);
    }
    const std::array<std::pair<Statement*, const char*>, 9> statements = {{
        {&connection->insertReading, kInsertReading},
        {&connection->insertOutage, kInsertOutage},
        {&connection->updateOutage, kUpdateOutage},
        {&connection->aggregateMinutes, kAggregateMinutes},
        {&connection->deletePolls, kDeletePolls},
        {&connection->deleteMinutes, kDeleteMinutes},
        {&connection->aggregateHours, HourRollUpSql().c_str()},
        {&connection->deleteHours, kDeleteHours},
        {&connection->minutesEnd, kMinutesEnd},
    }};
    for (const auto& [statement, sql] : statements) {
        auto prepared = Statement::Prepare(db, sql, cause);
        if (!prepared) {
            return fail(cause);
        }
        *statement = std::move(*prepared);
    }
    if (!Execute(db, kCloseUnfinishedOutages, cause)) {
        return fail(cause);
    }
    if (const int code = connection->minutesEnd.Step(); code != SQLITE_ROW) {
        return fail(LastError(db, code));
    }
    connection->minutesEndTime = connection->minutesEnd.Integer(0);
    connection->minutesEnd.Reset();
    return connection;
}

void HistoryStore::openAtStart() {
    SqliteError error;
    bool fileIsBad = false;
    connection_ = openFile(error, fileIsBad);
    if (connection_) {
        return;
    }
    failing_ = true;
    if (fileIsBad) {
        setAside(error);
        return;
    }
    logLines_.push_back(
        QStringLiteral("History file could not be opened (%1)").arg(textOf(error.message)));
}

void HistoryStore::reopenQuietly() {
    SqliteError error;
    bool fileIsBad = false;
    connection_ = openFile(error, fileIsBad);
    // Opening closed the row of the outage in progress as if the program had stopped in it.
    if (connection_ && outage_) {
        outage_->changed = true;
    }
}

void HistoryStore::setAside(const SqliteError& cause) {
    connection_.reset();
    const QDateTime when = clock_.now().toUTC();
    const QString stem =
        path_ + QStringLiteral(".set-aside-") + when.toString(QStringLiteral("yyyyMMdd'T'HHmmss"));
    QString aside = stem;
    for (int number = 2; QFileInfo::exists(aside); ++number) {
        aside = stem + QLatin1Char('-') + QString::number(number);
    }
    const auto moveAside = [](const QString& from, const QString& to) {
        return ::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) ==
                   0 ||
               errno == ENOENT;
    };
    // The log goes along with its file: left behind it would be read into the new one.
    const bool moved = moveAside(path_, aside) &&
                       moveAside(path_ + QStringLiteral("-wal"), aside + QStringLiteral("-wal")) &&
                       moveAside(path_ + QStringLiteral("-shm"), aside + QStringLiteral("-shm"));
    if (!moved) {
        stopped_ = true;
        logLines_.push_back(
            QStringLiteral("History stopped (%1): the file could not be set aside (%2)")
                .arg(textOf(cause.message), QString::fromLocal8Bit(std::strerror(errno))));
        return;
    }
    const QString asideName = QFileInfo(aside).fileName();
    SqliteError error;
    bool fileIsBad = false;
    connection_ = openFile(error, fileIsBad);
    if (connection_) {
        logLines_.push_back(
            QStringLiteral("History file set aside as %1 (%2); a new one is started")
                .arg(asideName, textOf(cause.message)));
    } else {
        logLines_.push_back(
            QStringLiteral("History file set aside as %1 (%2); no new one could be started (%3)")
                .arg(asideName, textOf(cause.message), textOf(error.message)));
    }
    if (outage_) {
        outage_->id = 0;
    }
}

bool HistoryStore::writeOnce(Commit kind, const std::optional<std::int64_t>& outageEnded,
                             SqliteError& error) {
    Connection& connection = *connection_;
    sqlite3* db = connection.db;
    const bool durable = kind == Commit::Durable;
    if (durable && !Execute(db, "PRAGMA synchronous = FULL", error)) {
        return false;
    }
    const auto run = [&](Statement& statement) {
        const int code = statement.Step();
        statement.Reset();
        if (code != SQLITE_DONE) {
            error = LastError(db, code);
            return false;
        }
        return true;
    };
    std::int64_t outageId = outage_ ? outage_->id : 0;
    std::int64_t minutesEnd = connection.minutesEndTime;
    const auto body = [&] {
        for (const HistoryReading& reading : pending_) {
            Statement& insert = connection.insertReading;
            insert.Bind(1, reading.time);
            insert.Bind(2, reading.inputVoltage);
            insert.Bind(3, reading.inputFaultVoltage);
            insert.Bind(4, reading.outputVoltage);
            insert.Bind(5, reading.loadPercent);
            insert.Bind(6, reading.inputFrequency);
            insert.Bind(7, reading.batteryVoltage);
            insert.Bind(8, reading.temperature);
            insert.Bind(9, reading.batteryCharge);
            insert.Bind(10, reading.flags);
            if (!run(insert)) {
                return false;
            }
        }
        if (outage_ && (outageId == 0 || durable || outage_->changed)) {
            Statement& statement =
                outageId == 0 ? connection.insertOutage : connection.updateOutage;
            if (outageId != 0) {
                statement.Bind(1, outageId);
            }
            statement.Bind(2, outage_->started);
            if (outageEnded) {
                statement.Bind(3, *outageEnded);
            }
            statement.Bind(4, outage_->lowestBatteryVoltage);
            statement.Bind(5, outage_->lowestCharge);
            statement.Bind(6, outage_->action);
            if (!run(statement)) {
                return false;
            }
            if (outageId == 0) {
                outageId = sqlite3_last_insert_rowid(db);
            }
        }
        if (kind == Commit::Durable) {
            return true;
        }
        // The minutes since the last commit become rows, and those of any poll that came late;
        // the minute under way waits for its end, unless the program is closing.
        const std::int64_t time = now();
        std::int64_t from = connection.minutesEndTime;
        for (const HistoryReading& reading : pending_) {
            from = std::min(from, minuteStart(reading.time));
        }
        const std::int64_t until = minuteStart(time) + (kind == Commit::Final ? kMinute : 0);
        connection.aggregateMinutes.Bind(1, from);
        connection.aggregateMinutes.Bind(2, until);
        // The hours of those minutes are made anew, the hour under way as far as it goes.
        connection.aggregateHours.Bind(1, hourStart(from));
        connection.aggregateHours.Bind(2, hourStart(until - 1) + kHour);
        const std::int64_t minutesKeptFrom = minuteStart(time - kMinuteRowsKeptSeconds);
        connection.deletePolls.Bind(1, minuteStart(time - kPollRowsKeptSeconds));
        connection.deleteMinutes.Bind(1, minutesKeptFrom);
        // An hour goes with the last of its minutes.
        connection.deleteHours.Bind(1, hourStart(minutesKeptFrom));
        if (!run(connection.aggregateMinutes) || !run(connection.aggregateHours) ||
            !run(connection.deletePolls) || !run(connection.deleteMinutes) ||
            !run(connection.deleteHours)) {
            return false;
        }
        const int code = connection.minutesEnd.Step();
        if (code != SQLITE_ROW) {
            error = LastError(db, code);
            connection.minutesEnd.Reset();
            return false;
        }
        minutesEnd = connection.minutesEnd.Integer(0);
        connection.minutesEnd.Reset();
        return true;
    };
    const bool written =
        Execute(db, "BEGIN IMMEDIATE", error) && body() && Execute(db, "COMMIT", error);
    if (!written) {
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    if (durable) {
        sqlite3_exec(db, "PRAGMA synchronous = NORMAL", nullptr, nullptr, nullptr);
    }
    if (written) {
        connection.minutesEndTime = minutesEnd;
        pending_.clear();
        if (outage_) {
            outage_->id = outageId;
            outage_->changed = false;
        }
    }
    return written;
}

bool HistoryStore::write(Commit kind, const std::optional<std::int64_t>& outageEnded) {
    if (!stopped_ && !connection_) {
        reopenQuietly();
    }
    SqliteError error;
    if (connection_ && writeOnce(kind, outageEnded, error)) {
        failing_ = false;
        return true;
    }
    if (connection_ && !failing_) {
        failing_ = true;
        setAside(error);
        if (connection_ && writeOnce(kind, outageEnded, error)) {
            return true;
        }
    }
    // Nothing more is tried before the next write; what could not be kept is dropped.
    connection_.reset();
    pending_.clear();
    return false;
}

void HistoryStore::Record(const HistoryReading& reading) {
    std::unique_lock lock(mutex_);
    if (!pending_.empty() && pending_.back().time == reading.time) {
        pending_.back() = reading;
    } else {
        pending_.push_back(reading);
    }
    if (reading.powerFail && !outage_) {
        outage_ =
            OpenOutage{0, reading.time, reading.batteryVoltage, reading.batteryCharge, {}, true};
        write(Commit::Durable, std::nullopt);
    } else if (!reading.powerFail && outage_) {
        write(Commit::Durable, reading.time);
        outage_.reset();
    } else {
        if (outage_) {
            const auto voltage = lowerOf(outage_->lowestBatteryVoltage, reading.batteryVoltage);
            const auto charge = lowerOf(outage_->lowestCharge, reading.batteryCharge);
            outage_->changed = outage_->changed || voltage != outage_->lowestBatteryVoltage ||
                               charge != outage_->lowestCharge;
            outage_->lowestBatteryVoltage = voltage;
            outage_->lowestCharge = charge;
        }
        const std::int64_t time = now();
        if (time >= nextMinuteCommit_) {
            nextMinuteCommit_ = minuteStart(time) + kMinute;
            write(Commit::Minute, std::nullopt);
        }
    }
    emitLogLines(lock);
}

void HistoryStore::RecordAction(OutageAction action) {
    std::unique_lock lock(mutex_);
    if (!outage_) {
        outage_ = OpenOutage{0, now(), {}, {}, {}, true};
    }
    outage_->action = actionText(action);
    write(Commit::Durable, std::nullopt);
    emitLogLines(lock);
}

void HistoryStore::Flush() {
    std::unique_lock lock(mutex_);
    write(Commit::Final, std::nullopt);
    emitLogLines(lock);
}

bool HistoryStore::IsOpen() const {
    const std::lock_guard lock(mutex_);
    return connection_ != nullptr;
}

void HistoryStore::emitLogLines(std::unique_lock<std::mutex>& lock) {
    std::vector<QString> lines = std::move(logLines_);
    logLines_.clear();
    lock.unlock();
    if (log_) {
        for (const QString& line : lines) {
            log_(line);
        }
    }
}

std::vector<ReadingBucket> HistoryStore::ReadingsOver(std::int64_t start, std::int64_t end,
                                                      std::size_t maxBuckets) const {
    if (end <= start || maxBuckets == 0) {
        return {};
    }
    const auto span = static_cast<std::uint64_t>(end - start);
    const std::uint64_t width = std::max<std::uint64_t>(1, (span + maxBuckets - 1) / maxBuckets);
    const std::size_t bucketCount = static_cast<std::size_t>((span + width - 1) / width);
    std::vector<std::array<SpanSum, kSeriesCount>> sums(bucketCount);
    const auto bucketOf = [&](std::int64_t time) {
        return static_cast<std::size_t>(static_cast<std::uint64_t>(time - start) / width);
    };

    const std::lock_guard lock(mutex_);
    if (!connection_) {
        return {};
    }
    sqlite3* db = connection_->db;
    SqliteError error;
    // Buckets of an hour or more are drawn from the hour rows, those of a minute or more from
    // the minute rows, finer ones from the polls wherever these are kept. Each source covers
    // what the coarser ones do not: the polls not yet in a minute row, the minutes of the hour
    // under way and of the part hour at the start of the range.
    std::int64_t split = connection_->minutesEndTime;
    if (width < static_cast<std::uint64_t>(kMinute)) {
        auto oldestPoll = Statement::Prepare(db, "SELECT min(time) FROM readings", error);
        if (!oldestPoll || oldestPoll->Step() != SQLITE_ROW) {
            return {};
        }
        if (!oldestPoll->IsNull(0)) {
            split = minuteStart(oldestPoll->Integer(0));
        }
    }
    const bool fromHours = width >= static_cast<std::uint64_t>(kHour);
    const std::int64_t hoursFrom = fromHours ? hourStart(start - 1) + kHour : start;
    const std::int64_t hoursUntil = fromHours ? std::max(hoursFrom, hourStart(split)) : start;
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
                return minutes->Real(column) / 10.0;
            };
            if (!minutes->IsNull(4)) {
                const double mean = tenths(4);
                bucket[0].Add(minutes->IsNull(2) ? mean : tenths(2),
                              minutes->IsNull(3) ? mean : tenths(3), mean, samples);
            }
            for (std::size_t series = 1; series < kSeriesCount; ++series) {
                const int column = static_cast<int>(series) + 4;
                if (!minutes->IsNull(column)) {
                    const double mean = tenths(column);
                    bucket[series].Add(mean, mean, mean, samples);
                }
            }
        }
        minutes->Reset();
    };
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
            bucket.end = std::min(end, bucket.start + static_cast<std::int64_t>(width));
            buckets.push_back(bucket);
        }
    }
    return buckets;
}

std::vector<OutageRecord> HistoryStore::Outages() const {
    const std::lock_guard lock(mutex_);
    if (!connection_) {
        return {};
    }
    SqliteError error;
    auto query = Statement::Prepare(connection_->db,
                                    "SELECT id, started, ended, lowest_battery_voltage,"
                                    " lowest_charge, action FROM outages"
                                    " ORDER BY started DESC, id DESC",
                                    error);
    if (!query) {
        return {};
    }
    std::vector<OutageRecord> outages;
    while (query->Step() == SQLITE_ROW) {
        OutageRecord outage{query->Integer(0),         query->Integer(1),
                            query->OptionalInteger(2), query->OptionalReal(3),
                            query->OptionalReal(4),    query->OptionalText(5)};
        // The lows of the outage in progress are committed with the minute; these are newer.
        if (outage_ && outage_->id == outage.id) {
            outage.lowestBatteryVoltage = outage_->lowestBatteryVoltage;
            outage.lowestCharge = outage_->lowestCharge;
        }
        outages.push_back(std::move(outage));
    }
    return outages;
}

std::optional<OutageTotals> HistoryStore::Totals() const {
    const std::lock_guard lock(mutex_);
    if (!connection_) {
        return std::nullopt;
    }
    SqliteError error;
    auto query = Statement::Prepare(
        connection_->db,
        "SELECT count(*), coalesce(sum(max(0, coalesce(ended, ?1) - started)), 0) FROM outages",
        error);
    if (!query) {
        return std::nullopt;
    }
    query->Bind(1, now());
    if (query->Step() != SQLITE_ROW) {
        return std::nullopt;
    }
    return OutageTotals{query->Integer(0), query->Integer(1)};
}

} // namespace zorvanta::history

namespace zorvanta::history {

void HistoryStore::writeRecord(const char* sql, const std::function<void(Statement&)>& bind) {
    std::unique_lock lock(mutex_);
    const auto once = [&](SqliteError& error) {
        sqlite3* db = connection_->db;
        auto statement = Statement::Prepare(db, sql, error);
        if (!statement || !Execute(db, "PRAGMA synchronous = FULL", error)) {
            return false;
        }
        bind(*statement);
        const int code = statement->Step();
        statement->Reset();
        sqlite3_exec(db, "PRAGMA synchronous = NORMAL", nullptr, nullptr, nullptr);
        if (code != SQLITE_DONE) {
            error = LastError(db, code);
            return false;
        }
        return true;
    };
    if (!stopped_ && !connection_) {
        reopenQuietly();
    }
    SqliteError error;
    if (connection_ && once(error)) {
        failing_ = false;
    } else if (connection_ && !failing_) {
        failing_ = true;
        setAside(error);
        if (connection_ && once(error)) {
            failing_ = false;
        }
    }
    emitLogLines(lock);
}

void HistoryStore::RecordBatteryTest(const BatteryTestRecord& test) {
    writeRecord("INSERT INTO battery_tests(started, ended, kind, voltage_before, lowest_voltage,"
                " load_percent) VALUES(?1, ?2, ?3, ?4, ?5, ?6)",
                [&](Statement& statement) {
                    statement.Bind(1, test.started);
                    statement.Bind(2, test.ended);
                    statement.Bind(3, std::optional<std::string>(test.kind));
                    statement.Bind(4, test.voltageBefore);
                    statement.Bind(5, test.lowestVoltage);
                    statement.Bind(6, test.loadPercent);
                });
}

void HistoryStore::RecordHealthWarning(std::int64_t time, int healthPercent) {
    writeRecord("INSERT OR REPLACE INTO health_warnings(time, health_percent) VALUES(?1, ?2)",
                [&](Statement& statement) {
                    statement.Bind(1, time);
                    statement.Bind(2, std::optional<int>(healthPercent));
                });
}

std::vector<DischargeRecord> HistoryStore::Discharges() const {
    const std::lock_guard lock(mutex_);
    if (!connection_) {
        return {};
    }
    sqlite3* db = connection_->db;
    SqliteError error;
    auto stretches = Statement::Prepare(db,
                                        "SELECT started, ended FROM outages WHERE ended IS NOT NULL"
                                        // A test ends with the poll that sees it over, battery low
                                        // on it: that poll counts.
                                        " UNION ALL SELECT started, ended + 1 FROM battery_tests"
                                        " WHERE kind = ?1"
                                        " ORDER BY 1",
                                        error);
    auto oldestPoll = Statement::Prepare(db, "SELECT min(time) FROM readings", error);
    auto polls = Statement::Prepare(db,
                                    "SELECT time, load_percent, battery_voltage, flags"
                                    " FROM readings WHERE time >= ?1 AND time < ?2 ORDER BY time",
                                    error);
    auto minutes = Statement::Prepare(
        db,
        // A minute's means stand for the middle of their minute.
        "SELECT time + 30, CAST(round(load_percent / 10.0) AS INTEGER), battery_voltage / 10.0,"
        " flags FROM minute_tenths WHERE time >= ?1 AND time < ?2 ORDER BY time",
        error);
    if (!stretches || !oldestPoll || !polls || !minutes || oldestPoll->Step() != SQLITE_ROW) {
        return {};
    }
    // Polls from the oldest kept on; minute rows before it.
    const std::int64_t split = oldestPoll->IsNull(0) ? std::numeric_limits<std::int64_t>::max()
                                                     : minuteStart(oldestPoll->Integer(0));
    oldestPoll->Reset();
    const auto addRows = [](Statement& rows, std::int64_t from, std::int64_t until,
                            std::vector<HistoryReading>& readings) {
        if (from >= until) {
            return;
        }
        rows.Bind(1, from);
        rows.Bind(2, until);
        while (rows.Step() == SQLITE_ROW) {
            HistoryReading reading;
            reading.time = rows.Integer(0);
            if (const auto load = rows.OptionalInteger(1)) {
                reading.loadPercent = static_cast<int>(*load);
            }
            reading.batteryVoltage = rows.OptionalReal(2);
            reading.flags = rows.OptionalText(3);
            reading.powerFail =
                reading.flags && !reading.flags->empty() && (*reading.flags)[0] == '1';
            readings.push_back(std::move(reading));
        }
        rows.Reset();
    };
    std::vector<DischargeRecord> discharges;
    stretches->Bind(1, std::optional<std::string>(kBatteryTestUntilLow));
    while (stretches->Step() == SQLITE_ROW) {
        DischargeRecord discharge{stretches->Integer(0), stretches->Integer(1), {}};
        addRows(*minutes, minuteStart(discharge.started), std::min(discharge.ended, split),
                discharge.readings);
        addRows(*polls, std::max(discharge.started, split), discharge.ended, discharge.readings);
        discharges.push_back(std::move(discharge));
    }
    return discharges;
}

std::vector<BatteryTestRecord> HistoryStore::BatteryTests() const {
    const std::lock_guard lock(mutex_);
    if (!connection_) {
        return {};
    }
    SqliteError error;
    auto query = Statement::Prepare(connection_->db,
                                    "SELECT started, ended, kind, voltage_before, lowest_voltage,"
                                    " load_percent FROM battery_tests ORDER BY started, id",
                                    error);
    if (!query) {
        return {};
    }
    std::vector<BatteryTestRecord> tests;
    while (query->Step() == SQLITE_ROW) {
        tests.push_back({query->Integer(0), query->Integer(1),
                         query->OptionalText(2).value_or(std::string()), query->OptionalReal(3),
                         query->OptionalReal(4), query->OptionalReal(5)});
    }
    return tests;
}

std::optional<int> HistoryStore::LastHealthWarning() const {
    const std::lock_guard lock(mutex_);
    if (!connection_) {
        return std::nullopt;
    }
    SqliteError error;
    auto query = Statement::Prepare(
        connection_->db, "SELECT health_percent FROM health_warnings ORDER BY time DESC LIMIT 1",
        error);
    if (!query || query->Step() != SQLITE_ROW) {
        return std::nullopt;
    }
    return static_cast<int>(query->Integer(0));
}

} // namespace zorvanta::history
