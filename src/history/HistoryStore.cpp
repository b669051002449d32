/*
 * Keeps polls, outages, battery tests and health warnings in a SQLite file and goes on in memory
 * while that file cannot be written. The recording methods queue what they get under one mutex and
 * call write, which reopens the file if needed and has writeOnce commit the queues in one
 * transaction; a failed commit leaves them queued, the readings up to a limit. Minute and final
 * commits also roll polls up into minute and hour rows and delete old rows. An unusable file is
 * renamed and a new one begun. Log lines go out after the mutex is released.
 */
#include "HistoryStore.h"

#include "FileSync.h"
#include "HistoryQueries.h"
#include "HistorySchema.h"
#include "Sqlite.h"
#include "TimeBuckets.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>

namespace zorvanta::history {

namespace {

// These words go into the action column of the outages table, which users may query themselves. A
// value outside the enum gives an empty string.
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

// An empty side never wins over a number: 12.4 and 12.1 give 12.1, 12.4 and empty give 12.4, and
// two empty ones stay empty.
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

// The primary key is the time in seconds, so a second reading of the same second takes the place
// of the first.
constexpr const char* kInsertReading =
    "INSERT OR REPLACE INTO readings(time, input_voltage, input_fault_voltage, output_voltage,"
    " load_percent, input_frequency, battery_voltage, temperature, battery_charge, flags)"
    " VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)";
// The numbering starts at ?2 so that insert and update share it: writeOutage binds ?2 to ?6 alike
// for both and adds the id as ?1 for the update alone.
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
constexpr const char* kMinutesEnd = kMinutesEndSql;
// On an empty table min() still gives one row, holding NULL, so callers test for NULL and not for
// a missing row.
constexpr const char* kOldestPoll = "SELECT min(time) FROM readings";
constexpr const char* kNewestUnfinishedOutage =
    "SELECT id, started, lowest_battery_voltage, lowest_charge, action FROM outages"
    " WHERE ended IS NULL ORDER BY started DESC, id DESC LIMIT 1";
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

// Creates the file with mode 0600 (its folders 0700, like the ones the password key makes)
// before SQLite opens it; SQLite gives its -wal and -shm files the mode of the database file.
bool prepareFile(const QString& path, SqliteError& error) {
    if (!platform::CreatePrivateFile(path)) {
        error = {SQLITE_CANTOPEN,
                 "cannot make the file " + path.toStdString() + ": " + std::strerror(errno)};
        return false;
    }
    platform::MakeOwnersOnly(path);
    return true;
}

// Failures that say the file itself is unusable, so that only a new file helps.
bool fileIsUnusable(int code) {
    // Extended result codes are switched on for the connection, and their low byte is the primary
    // code. For example, 267 (a corrupt virtual table) is 11 + 256, and 267 & 0xff is 11,
    // SQLITE_CORRUPT.
    const int primary = code & 0xff;
    return primary == SQLITE_NOTADB || primary == SQLITE_CORRUPT;
}

} // namespace

// An open file with its statements prepared once and reused by each commit. openFile hands one out
// only when every statement is ready, so writeOnce need not check them. The two "Keeping"
// statements leave a row that is already there, where their counterparts replace it.
struct HistoryStore::Connection {
    sqlite3* db = nullptr;
    Statement insertReading;
    Statement insertReadingKeeping;
    Statement insertOutage;
    Statement updateOutage;
    Statement aggregateMinutes;
    Statement aggregateMinutesKeeping;
    Statement deletePolls;
    Statement deleteMinutes;
    Statement aggregateHours;
    Statement deleteHours;
    Statement minutesEnd;
    Statement oldestPoll;
    // Start of the polls that no minute row covers yet, as of the last commit that made minute
    // rows. The range queries use it to choose between polls and minute rows, so it must not move
    // before the commit has succeeded.
    std::int64_t minutesEndTime = 0;
    std::int64_t latestPoll = 0;
    // The newest outage this file held open when it was opened.
    std::optional<OpenOutage> unfinished;

    Connection() = default;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection() {
        // The statements are finalized after this body; close_v2 waits for them.
        sqlite3_close_v2(db);
    }
};

// The current minute counts as committed, so the first minute commit comes when the clock reaches
// another minute. A failure to open does not fail the constructor: the store starts without a
// connection and write tries again.
HistoryStore::HistoryStore(QString path, const platform::Clock& clock, LogLine log)
    : path_(std::move(path)), clock_(clock), log_(std::move(log)) {
    std::unique_lock lock(mutex_);
    committedMinute_ = MinuteStart(now());
    openAtStart();
    emitLogLines(lock);
}

// The last commit goes through here and may still write log lines, so whatever the log callable
// refers to has to outlive the store.
HistoryStore::~HistoryStore() {
    Flush();
}

std::int64_t HistoryStore::now() const {
    return clock_.now().toSecsSinceEpoch();
}

// Returns a connection ready for writeOnce, or null with the cause in error. fileIsBad is set when
// the file itself is the trouble, which tells the caller to set it aside rather than wait and
// retry. The order matters: journal mode, schema, statements that name the tables of the newest
// schema, then the outages the last run left open.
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
        // A connection that failed leaves the log as it is: a checkpoint through a log or an
        // index that cannot be written is what fails.
        sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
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
    // SQLite reports the mode in force instead of an error when it cannot switch to WAL, so the
    // answer has to be compared. Without WAL, readers on other connections could hold up the
    // commits.
    if (journal->OptionalText(0) != std::optional<std::string>("wal")) {
        return fail({SQLITE_CANTOPEN, "the file cannot keep a write-ahead log"});
    }
    journal->Reset();

    int version = 0;
    if (!ReadSchemaVersion(db, version, cause)) {
        return fail(cause);
    }
    if (version > kSchemaVersion) {
        // Called for its side effect of closing without a checkpoint; the cause it stores is
        // replaced on the next line. The file of the later program is renamed with its contents
        // and not migrated.
        fail({});
        error = {SQLITE_NOTADB, "written by a later version of the program (schema " +
                                    std::to_string(version) + ")"};
        fileIsBad = true;
        return nullptr;
    }
    // NORMAL is the resting state: in WAL mode a commit then does not sync the log, so a power cut
    // can lose the latest commits but does not corrupt the file. writeOnce raises it to FULL for
    // commits that must last.
    if (!MigrateSchema(db, version, cause) || !Execute(db, "PRAGMA synchronous = NORMAL", cause)) {
        return fail(cause);
    }
    // The variants that keep existing rows come from the same SQL by swapping its first words, so
    // both constants must go on starting with exactly "INSERT OR REPLACE". The statements array
    // points into these two strings, which therefore have to live until the loop below is done.
    const std::string keepingReadings =
        std::string(kInsertReading)
            .replace(0, std::strlen("INSERT OR REPLACE"), "INSERT OR IGNORE");
    const std::string keepingMinutes =
        std::string(kAggregateMinutes)
            .replace(0, std::strlen("INSERT OR REPLACE"), "INSERT OR IGNORE");
    const std::array<std::pair<Statement*, const char*>, 12> statements = {{
        {&connection->insertReading, kInsertReading},
        {&connection->insertReadingKeeping, keepingReadings.c_str()},
        {&connection->insertOutage, kInsertOutage},
        {&connection->updateOutage, kUpdateOutage},
        {&connection->aggregateMinutes, kAggregateMinutes},
        {&connection->aggregateMinutesKeeping, keepingMinutes.c_str()},
        {&connection->deletePolls, kDeletePolls},
        {&connection->deleteMinutes, kDeleteMinutes},
        {&connection->aggregateHours, HourRollUpSql().c_str()},
        {&connection->deleteHours, kDeleteHours},
        {&connection->minutesEnd, kMinutesEnd},
        {&connection->oldestPoll, kOldestPoll},
    }};
    for (const auto& [statement, sql] : statements) {
        auto prepared = Statement::Prepare(db, sql, cause);
        if (!prepared) {
            return fail(cause);
        }
        *statement = std::move(*prepared);
    }
    auto unfinished = Statement::Prepare(db, kNewestUnfinishedOutage, cause);
    if (!unfinished) {
        return fail(cause);
    }
    // The start also stands in for the last time the outage was seen, since the table does not
    // hold that. Record or reopenQuietly may go on with this outage under its old id; it carries
    // no end, so writing it opens the row again.
    if (const int code = unfinished->Step(); code == SQLITE_ROW) {
        connection->unfinished = OpenOutage{unfinished->Integer(0),
                                            unfinished->Integer(1),
                                            unfinished->Integer(1),
                                            unfinished->OptionalReal(2),
                                            unfinished->OptionalReal(3),
                                            unfinished->OptionalText(4),
                                            false,
                                            std::nullopt};
    } else if (code != SQLITE_DONE) {
        return fail(LastError(db, code));
    }
    // The open outage has to be read before the update, which fills in the NULL that marks it. The
    // update closes every open row, though only the newest can be continued.
    unfinished.reset();
    if (!Execute(db, kCloseUnfinishedOutages, cause)) {
        return fail(cause);
    }
    if (const int code = connection->minutesEnd.Step(); code != SQLITE_ROW) {
        return fail(LastError(db, code));
    }
    connection->minutesEndTime = connection->minutesEnd.Integer(0);
    connection->minutesEnd.Reset();
    // An empty table gives 0, so that the first reading of a new file counts as later than what is
    // kept.
    auto latest = Statement::Prepare(db, "SELECT coalesce(max(time), 0) FROM readings", cause);
    if (!latest || latest->Step() != SQLITE_ROW) {
        return fail(latest ? LastError(db, sqlite3_errcode(db)) : cause);
    }
    connection->latestPoll = latest->Integer(0);
    return connection;
}

// Unlike reopenQuietly, this hands the unfinished outage to unfinished_ for the first reading to
// decide on. A file that is unusable is replaced at once; for other causes the store is marked as
// failing, and later writes try to open it again.
void HistoryStore::openAtStart() {
    SqliteError error;
    bool fileIsBad = false;
    connection_ = openFile(error, fileIsBad);
    if (connection_) {
        unfinished_ = std::move(connection_->unfinished);
        latestKept_ = connection_->latestPoll;
        fileReadThisRun_ = true;
        return;
    }
    if (fileIsBad) {
        setAside(error);
        return;
    }
    failing_ = true;
    logLines_.push_back(
        QStringLiteral("History file could not be opened (%1)").arg(textOf(error.message)));
}

// Opens the file in the middle of a run and brings the state in memory into line with it. An
// ordinary failure adds no log line, because the one that began the failing spell stands for the
// retries too; setting a file aside does log.
void HistoryStore::reopenQuietly() {
    SqliteError error;
    bool fileIsBad = false;
    connection_ = openFile(error, fileIsBad);
    if (!connection_) {
        if (fileIsBad) {
            setAside(error);
        }
        return;
    }
    latestKept_ = std::max(latestKept_, connection_->latestPoll);
    // Opening closed the row of the outage in progress as if the program had stopped in it.
    if (outage_) {
        outage_->changed = true;
    }
    // The file could not be read at the start, and the run began on battery: its first outage
    // goes on with the one the last run left open.
    if (!fileReadThisRun_ && firstReadingOnBattery_ && connection_->unfinished) {
        // The first outage of this run is the oldest one waiting to be written, or else the one in
        // progress. Only an id of 0, meaning it has no row yet, allows it to be merged.
        OpenOutage* first = !endedOutages_.empty() ? &endedOutages_.front()
                            : outage_              ? &*outage_
                                                   : nullptr;
        if (first != nullptr && first->id == 0) {
            const OpenOutage& last = *connection_->unfinished;
            // With the old id and start, the next commit updates the existing row instead of
            // adding a second one. If the last run's outage began at 1000 and this run first saw
            // the failure at 1300, one outage from 1000 remains.
            first->id = last.id;
            first->started = last.started;
            first->lowestBatteryVoltage =
                lowerOf(first->lowestBatteryVoltage, last.lowestBatteryVoltage);
            first->lowestCharge = lowerOf(first->lowestCharge, last.lowestCharge);
            first->action = first->action ? first->action : last.action;
            first->changed = true;
        }
    }
    fileReadThisRun_ = true;
}

// Renames the file with its log files and starts a new one in its place. The connection is closed
// first, so that SQLite no longer uses the files when they move. What waits in memory is kept and
// goes into the new file with the next commit.
void HistoryStore::setAside(const SqliteError& cause) {
    connection_.reset();
    const QDateTime when = clock_.now().toUTC();
    const QString stem =
        path_ + QStringLiteral(".set-aside-") + when.toString(QStringLiteral("yyyyMMdd'T'HHmmss"));
    // Two files set aside in the same second need different names: the first gets the bare stem,
    // the next ones "-2", "-3" and so on. A rename would otherwise replace the earlier file.
    QString aside = stem;
    for (int number = 2; QFileInfo::exists(aside); ++number) {
        aside = stem + QLatin1Char('-') + QString::number(number);
    }
    // A source that does not exist counts as moved, since the -wal and -shm files are often absent
    // after a clean close.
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
        // Tried again with the next write; the line stands for every try until one works.
        if (!failing_) {
            logLines_.push_back(
                QStringLiteral("History stopped (%1): the file could not be set aside (%2)")
                    .arg(textOf(cause.message), QString::fromLocal8Bit(std::strerror(errno))));
        }
        failing_ = true;
        return;
    }
    ++filesSetAside_;
    // The totals kept from the old file do not describe the new one, which starts with no outages.
    fileTotals_.reset();
    const QString asideName = QFileInfo(aside).fileName();
    SqliteError error;
    bool fileIsBad = false;
    connection_ = openFile(error, fileIsBad);
    // Cleared here when the new file opens, which also keeps write from adding its "written again"
    // line after the one logged below.
    failing_ = connection_ == nullptr;
    if (connection_) {
        logLines_.push_back(
            QStringLiteral("History file set aside as %1 (%2); a new one is started")
                .arg(asideName, textOf(cause.message)));
    } else {
        logLines_.push_back(
            QStringLiteral("History file set aside as %1 (%2); no new one could be started (%3)")
                .arg(asideName, textOf(cause.message), textOf(error.message)));
    }
    // The new file has none of the old rows. Ids from the old file would make writeOutage update
    // rows that do not exist, so they go back to 0 and the outages are inserted; likewise no
    // reading counts as earlier than one already kept.
    latestKept_ = 0;
    if (outage_) {
        outage_->id = 0;
    }
    for (OpenOutage& ended : endedOutages_) {
        ended.id = 0;
    }
}

// An id of 0 means the outage has no row yet and is inserted, any other id updates its row. The
// new id is put into the outage passed in; writeOnce passes copies, so an id from a transaction
// that is rolled back does not reach the members.
bool HistoryStore::writeOutage(Connection& connection, OpenOutage& outage, SqliteError& error) {
    const bool known = outage.id != 0;
    Statement& statement = known ? connection.updateOutage : connection.insertOutage;
    if (known) {
        statement.Bind(1, outage.id);
    }
    statement.Bind(2, outage.started);
    // SQLite takes a parameter that was not bound as NULL, and a NULL end marks the outage as in
    // progress for the next opening. This relies on no binding of an earlier row being left on the
    // statement.
    if (outage.ended) {
        statement.Bind(3, *outage.ended);
    }
    statement.Bind(4, outage.lowestBatteryVoltage);
    statement.Bind(5, outage.lowestCharge);
    statement.Bind(6, outage.action);
    if (!statement.Run(error)) {
        return false;
    }
    if (!known) {
        // The row id belongs to the latest insert on this connection, so it has to be read before
        // another row is inserted.
        outage.id = sqlite3_last_insert_rowid(connection.db);
    }
    return true;
}

// Runs inside the transaction of writeOnce and leaves the queues alone: they are cleared only
// after the commit, so a rollback loses nothing. The statements are prepared when needed, as most
// commits have no such records.
bool HistoryStore::writeBatteryRecords(Connection& connection, SqliteError& error) {
    sqlite3* db = connection.db;
    if (!pendingTests_.empty()) {
        auto insert = Statement::Prepare(db,
                                         "INSERT INTO battery_tests(started, ended, kind, "
                                         "voltage_before, lowest_voltage, load_percent) "
                                         "VALUES(?1, ?2, ?3, ?4, ?5, ?6)",
                                         error);
        if (!insert) {
            return false;
        }
        for (const BatteryTestRecord& test : pendingTests_) {
            insert->Bind(1, test.started);
            insert->Bind(2, test.ended);
            insert->Bind(3, std::optional<std::string>(test.kind));
            insert->Bind(4, test.voltageBefore);
            insert->Bind(5, test.lowestVoltage);
            insert->Bind(6, test.loadPercent);
            if (!insert->Run(error)) {
                return false;
            }
        }
    }
    if (!pendingHealthWarnings_.empty()) {
        // The time is the primary key, so of two warnings in the same second the later one stays.
        auto insert = Statement::Prepare(
            db, "INSERT OR REPLACE INTO health_warnings(time, health_percent) VALUES(?1, ?2)",
            error);
        if (!insert) {
            return false;
        }
        for (const auto& [time, percent] : pendingHealthWarnings_) {
            insert->Bind(1, time);
            insert->Bind(2, std::optional<int>(percent));
            if (!insert->Run(error)) {
                return false;
            }
        }
    }
    return true;
}

// Makes one attempt to put everything that waits into the file, as a single transaction. It needs
// an open connection and the mutex held. On failure it rolls back, leaves the members as they were
// and gives the cause in error, so that write can decide what to do next.
bool HistoryStore::writeOnce(Commit kind, SqliteError& error) {
    Connection& connection = *connection_;
    sqlite3* db = connection.db;
    // An ended outage, test or warning that waited through a failure still gets a synced commit,
    // even when a minute commit finally writes it. The level must be set here, because SQLite does
    // not change it inside a transaction.
    const bool durable = kind == Commit::Durable || !endedOutages_.empty() ||
                         !pendingTests_.empty() || !pendingHealthWarnings_.empty();
    if (durable && !Execute(db, "PRAGMA synchronous = FULL", error)) {
        return false;
    }
    // The ids are taken only once the transaction is committed.
    std::optional<OpenOutage> outage = outage_;
    std::vector<OpenOutage> ended = endedOutages_;
    std::int64_t minutesEnd = connection.minutesEndTime;
    std::int64_t latest = latestKept_;
    const auto body = [&] {
        // Polls from here on have every poll of their minute in the file; a minute before it
        // keeps the row it has.
        if (connection.oldestPoll.Step() != SQLITE_ROW) {
            error = LastError(db, sqlite3_errcode(db));
            connection.oldestPoll.Reset();
            return false;
        }
        // Read before the waiting readings go in: a late one would otherwise lower the limit and
        // let a minute whose polls are mostly deleted be rebuilt from that single poll.
        const std::int64_t pollsFrom = connection.oldestPoll.IsNull(0)
                                           ? connection.minutesEndTime
                                           : MinuteStart(connection.oldestPoll.Integer(0));
        connection.oldestPoll.Reset();
        for (const HistoryReading& reading : pending_) {
            // A reading stamped before the latest one kept comes from a clock that went back:
            // it takes a second that is free, and leaves one that is taken as it is.
            Statement& insert = reading.time < latestKept_ ? connection.insertReadingKeeping
                                                           : connection.insertReading;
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
            if (!insert.Run(error)) {
                return false;
            }
            // latestKept_ itself stays fixed during the loop, so each reading is compared with
            // what the file held before this transaction.
            latest = std::max(latest, reading.time);
        }
        for (OpenOutage& done : ended) {
            if (!writeOutage(connection, done, error)) {
                return false;
            }
        }
        // A minute commit skips the outage row when nothing in it has changed, which spares a
        // write on most minutes of a long outage.
        if (outage && (outage->id == 0 || durable || outage->changed) &&
            !writeOutage(connection, *outage, error)) {
            return false;
        }
        if (!writeBatteryRecords(connection, error)) {
            return false;
        }
        // An event is stored without rolling up. Its polls are in the readings table by now, and
        // the next minute commit finds them because minutesEndTime has not moved.
        if (kind == Commit::Durable) {
            return true;
        }
        // The minutes since the last commit become rows, and those of any poll that came late;
        // the minute under way waits for its end, unless the program is closing.
        const std::int64_t time = now();
        // Normally the first minute without a row. A waiting reading with an earlier time pulls it
        // back, so that the minute it belongs to is considered again.
        std::int64_t from = connection.minutesEndTime;
        for (const HistoryReading& reading : pending_) {
            from = std::min(from, MinuteStart(reading.time));
        }
        // At 12:05:20 a minute commit stops at 12:05:00, while a final one takes in the minute
        // under way and stops at 12:06:00. The max keeps the range from being reversed after the
        // clock went back, which std::clamp below also requires.
        const std::int64_t until =
            std::max(from, MinuteStart(time) + (kind == Commit::Final ? kMinute : 0));
        // Splits the range into minutes whose rows must be kept and minutes that can be made anew.
        // With complete polls from 11:00 on and a late poll at 10:58, the minutes 10:58 and 10:59
        // get a row only where none exists, and those from 11:00 on are replaced.
        const std::int64_t remadeFrom = std::clamp(pollsFrom, from, until);
        connection.aggregateMinutesKeeping.Bind(1, from);
        connection.aggregateMinutesKeeping.Bind(2, remadeFrom);
        connection.aggregateMinutes.Bind(1, remadeFrom);
        connection.aggregateMinutes.Bind(2, until);
        // The hours of those minutes are made anew, the hour under way as far as it goes.
        connection.aggregateHours.Bind(1, HourStart(from));
        // The end is exclusive, hence the - 1: for 13:00:00 the last minute is 12:59, and the
        // hours stop at 13:00. For 12:05:00 they also stop at 13:00, which takes in the hour under
        // way.
        connection.aggregateHours.Bind(2, HourStart(until - 1) + kHour);
        const std::int64_t minutesKeptFrom = MinuteStart(time - kMinuteRowsKeptSeconds);
        connection.deletePolls.Bind(1, MinuteStart(time - kPollRowsKeptSeconds));
        connection.deleteMinutes.Bind(1, minutesKeptFrom);
        // An hour goes with the last of its minutes.
        connection.deleteHours.Bind(1, HourStart(minutesKeptFrom));
        // The order carries the data from level to level: minutes are made from polls, hours from
        // minutes, and only then are old polls and minutes deleted. Deleting first could drop
        // polls that had waited in memory and are not in a minute row yet.
        if (!connection.aggregateMinutesKeeping.Run(error) ||
            !connection.aggregateMinutes.Run(error) || !connection.aggregateHours.Run(error) ||
            !connection.deletePolls.Run(error) || !connection.deleteMinutes.Run(error) ||
            !connection.deleteHours.Run(error)) {
            return false;
        }
        // Asked again after the roll-up, as the rows just made have moved the end. The value is
        // held in a local until the commit succeeds.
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
    // When BEGIN itself fails there is no transaction, and the ROLLBACK below then merely returns
    // an error that is ignored.
    const bool written =
        Execute(db, "BEGIN IMMEDIATE", error) && body() && Execute(db, "COMMIT", error);
    if (!written) {
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    // Put back after a failure as well, since the connection may be kept and later minute commits
    // should not pay for the sync.
    if (durable) {
        sqlite3_exec(db, "PRAGMA synchronous = NORMAL", nullptr, nullptr, nullptr);
    }
    if (written) {
        // Only now do the members follow the file. After a rollback they still describe its old
        // state, and the next attempt repeats the same work with the same queues.
        connection.minutesEndTime = minutesEnd;
        latestKept_ = latest;
        pending_.clear();
        pendingTests_.clear();
        pendingHealthWarnings_.clear();
        endedOutages_.clear();
        if (outage_) {
            outage_->id = outage->id;
            outage_->changed = false;
        }
    }
    return written;
}

// Decides what becomes of the connection after a failed write: an unusable file is set aside, a
// lock held by others leaves the connection open, and other errors drop it. It needs a connection,
// and the log line is added only at the start of a failing spell.
void HistoryStore::failed(const SqliteError& error) {
    if (fileIsUnusable(error.code)) {
        setAside(error);
        return;
    }
    const int primary = error.code & 0xff;
    // Another program's lock passes with the connection as it is; after an I/O error, a file
    // made read-only or a log that cannot be written, the next try opens the file afresh.
    if (primary != SQLITE_BUSY && primary != SQLITE_LOCKED) {
        // Closing would otherwise try to checkpoint the log into the file through the connection
        // that has just failed.
        sqlite3_db_config(connection_->db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
        connection_.reset();
    }
    if (!failing_) {
        failing_ = true;
        logLines_.push_back(
            QStringLiteral("History file cannot be written (%1): the readings wait in memory "
                           "until it can")
                .arg(textOf(error.message)));
    }
}

// The oldest readings go first: with three over the limit, the first three are dropped. They are
// counted so that write can report the loss once the file works again. Outages, tests and warnings
// are not limited here.
void HistoryStore::keepPendingBounded() {
    if (pending_.size() > kPendingReadingsKept) {
        const std::size_t excess = pending_.size() - kPendingReadingsKept;
        pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(excess));
        droppedWhileFailing_ += excess;
    }
}

// The way from the recording methods to the file: it opens a missing connection, tries the commit
// and sorts out a failure. The caller holds the mutex. False means that what was queued still
// waits, apart from readings beyond the limit.
bool HistoryStore::write(Commit kind) {
    // Taken before reopenQuietly, because setting a file aside can clear failing_ on the way.
    const bool wasFailing = failing_;
    if (!connection_) {
        reopenQuietly();
    }
    SqliteError error;
    bool written = connection_ && writeOnce(kind, error);
    if (!written && connection_) {
        // The code has to be judged before failed runs, which may replace the connection. A second
        // attempt makes sense only with a new file; after a lock or an I/O error the next call
        // tries again.
        const bool bad = fileIsUnusable(error.code);
        failed(error);
        // A new file takes what waits at once.
        written = bad && connection_ && writeOnce(kind, error);
        if (!written && bad && connection_) {
            failed(error);
        }
    }
    if (written) {
        // When failing_ is already false, a file was set aside and replaced during this call, and
        // its own log line has told the user.
        if (wasFailing && failing_) {
            logLines_.push_back(
                droppedWhileFailing_ == 0
                    ? QStringLiteral("History file written again")
                    : QStringLiteral("History file written again; %1 readings could not wait "
                                     "and are lost")
                          .arg(droppedWhileFailing_));
        }
        failing_ = false;
        droppedWhileFailing_ = 0;
        return true;
    }
    failing_ = true;
    keepPendingBounded();
    return false;
}

// Queues one poll and follows the outage state by its powerFail: the change to battery and the
// change back are committed durably at once, while polls in between wait for the next minute. An
// outage the last run left open is continued only when the first poll is still on battery;
// otherwise it keeps the end that openFile gave it.
void HistoryStore::Record(const HistoryReading& reading) {
    std::unique_lock lock(mutex_);
    // The table has one row per second, so a repeated time replaces the reading that waits instead
    // of queueing a row that would be overwritten.
    if (!pending_.empty() && pending_.back().time == reading.time) {
        pending_.back() = reading;
    } else {
        pending_.push_back(reading);
    }
    // Only the first reading of a run may go on with the outage the last run left open.
    std::optional<OpenOutage> unfinished = std::exchange(unfinished_, std::nullopt);
    if (!readingSeen_) {
        readingSeen_ = true;
        firstReadingOnBattery_ = reading.powerFail;
    }
    if (reading.powerFail && !outage_) {
        if (unfinished) {
            outage_ = *unfinished;
            outage_->lastSeen = std::max(outage_->lastSeen, reading.time);
            outage_->lowestBatteryVoltage =
                lowerOf(outage_->lowestBatteryVoltage, reading.batteryVoltage);
            outage_->lowestCharge = lowerOf(outage_->lowestCharge, reading.batteryCharge);
            // openFile has closed this outage's row, so it must be written again to show as in
            // progress.
            outage_->changed = true;
        } else {
            outage_ = OpenOutage{
                0,  reading.time, reading.time, reading.batteryVoltage, reading.batteryCharge,
                {}, true,         std::nullopt};
        }
        write(Commit::Durable);
    } else if (!reading.powerFail && outage_) {
        // A clock stepped back during the outage must not end it before it began.
        outage_->ended = std::max(reading.time, outage_->lastSeen);
        endedOutages_.push_back(*outage_);
        outage_.reset();
        write(Commit::Durable);
    } else {
        if (outage_) {
            const auto voltage = lowerOf(outage_->lowestBatteryVoltage, reading.batteryVoltage);
            const auto charge = lowerOf(outage_->lowestCharge, reading.batteryCharge);
            // Set only by a new low, so that minute commits leave the row alone while the values
            // hold. It stays set until a commit has written it.
            outage_->changed = outage_->changed || voltage != outage_->lowestBatteryVoltage ||
                               charge != outage_->lowestCharge;
            outage_->lowestBatteryVoltage = voltage;
            outage_->lowestCharge = charge;
            outage_->lastSeen = std::max(outage_->lastSeen, reading.time);
        }
        // Each change of the clock's minute commits, whichever way the clock was stepped.
        const std::int64_t minute = MinuteStart(now());
        if (minute != committedMinute_) {
            // Noted before the attempt and whatever its result, so that an unwritable file is
            // tried about once a minute and not with each poll.
            committedMinute_ = minute;
            write(Commit::Minute);
        }
    }
    // Between two attempts the queue grows with each poll, so the limit has to be applied here as
    // well as in write.
    if (failing_) {
        keepPendingBounded();
    }
    emitLogLines(lock);
}

// An action can arrive before a reading has shown the outage. One is then started at the current
// time without lows, and later readings on battery fill them in; the first reading on mains ends
// it.
void HistoryStore::RecordAction(OutageAction action) {
    std::unique_lock lock(mutex_);
    if (!outage_) {
        const std::int64_t time = now();
        outage_ = OpenOutage{0, time, time, {}, {}, {}, true, std::nullopt};
    }
    outage_->action = actionText(action);
    write(Commit::Durable);
    emitLogLines(lock);
}

// A final commit also makes a row of the minute under way. An outage in progress keeps its empty
// end in the file, which lets the next run go on with it.
void HistoryStore::Flush() {
    std::unique_lock lock(mutex_);
    write(Commit::Final);
    emitLogLines(lock);
}

bool HistoryStore::IsOpen() const {
    const std::lock_guard lock(mutex_);
    return connection_ != nullptr;
}

int HistoryStore::FilesSetAside() const {
    const std::lock_guard lock(mutex_);
    return filesSetAside_;
}

// Must be the last step of a method, because the mutex is free afterwards. The log callable runs
// without it, so a callable that calls back into the store does not deadlock.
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

// Answers from the file alone: readings that still wait for a commit are not in the result, and
// without a connection it is empty.
std::vector<ReadingBucket> HistoryStore::ReadingsOver(std::int64_t start, std::int64_t end,
                                                      std::size_t maxBuckets) const {
    const std::lock_guard lock(mutex_);
    if (!connection_) {
        return {};
    }
    return QueryReadingsOver(connection_->db, connection_->minutesEndTime, start, end, maxBuckets);
}

std::vector<OutageRecord> HistoryStore::Outages() const {
    const std::lock_guard lock(mutex_);
    if (!connection_) {
        return {};
    }
    std::vector<OutageRecord> outages = QueryOutages(connection_->db);
    // The lows of the outage in progress are committed with the minute; these are newer.
    for (OutageRecord& outage : outages) {
        // An outage not written yet has the id 0 and matches no row here, as SQLite numbers the
        // rows it adds to an empty table from 1.
        if (outage_ && outage_->id == outage.id) {
            outage.lowestBatteryVoltage = outage_->lowestBatteryVoltage;
            outage.lowestCharge = outage_->lowestCharge;
        }
    }
    return outages;
}

// Adds outages that wait in memory to what the file holds. With a row from 100 to 160 and one open
// since 200, at 230 the file gives 2 outages and 60 + 30 = 90 seconds. Empty only when the current
// file's totals have not been read yet.
std::optional<OutageTotals> HistoryStore::Totals() const {
    const std::lock_guard lock(mutex_);
    const std::int64_t time = now();
    if (connection_) {
        SqliteError error;
        auto query = Statement::Prepare(connection_->db,
                                        "SELECT count(*), coalesce(sum(max(0, coalesce(ended, ?1)"
                                        " - started)), 0) FROM outages",
                                        error);
        if (query) {
            query->Bind(1, time);
            if (query->Step() == SQLITE_ROW) {
                fileTotals_ = OutageTotals{query->Integer(0), query->Integer(1)};
            }
        }
    }
    // While the file cannot be read for a passing cause, what it held when it last could.
    if (!fileTotals_) {
        return std::nullopt;
    }
    OutageTotals totals = *fileTotals_;
    // Outages that begin or end while the file cannot be written count at once.
    const auto addWaiting = [&](const OpenOutage& outage) {
        // An outage with an id has its row in the file and is counted there, so only those without
        // one are added. Time running backwards adds 0 seconds, not a negative number.
        if (outage.id == 0) {
            ++totals.count;
            totals.onBatterySeconds +=
                std::max<std::int64_t>(0, outage.ended.value_or(time) - outage.started);
        }
    };
    for (const OpenOutage& outage : endedOutages_) {
        addWaiting(outage);
    }
    if (outage_) {
        addWaiting(*outage_);
    }
    return totals;
}

void HistoryStore::RecordBatteryTest(const BatteryTestRecord& test) {
    std::unique_lock lock(mutex_);
    pendingTests_.push_back(test);
    write(Commit::Durable);
    emitLogLines(lock);
}

void HistoryStore::RecordHealthWarning(std::int64_t time, int healthPercent) {
    std::unique_lock lock(mutex_);
    pendingHealthWarnings_.emplace_back(time, healthPercent);
    write(Commit::Durable);
    emitLogLines(lock);
}

// Collects the readings of each finished outage and each test until low, in order of their start.
// Polls are used where they are kept and minute rows before that, so no moment is covered twice.
// Stretches that are not committed yet are missing.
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
                                                     : MinuteStart(oldestPoll->Integer(0));
    oldestPoll->Reset();
    // Reads either source, since both statements give time, load, battery voltage and flags in
    // this order and take the range as ?1 and ?2. An empty range is skipped, which happens when a
    // stretch lies entirely on one side of the split.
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
        // With the split at 6000, an outage from 5930 to 6100 takes the minute rows from 5880 to
        // before 6000 and the polls from 6000 to before 6100. The start is cut to its minute
        // because the row that covers 5930 is stamped 5880.
        addRows(*minutes, MinuteStart(discharge.started), std::min(discharge.ended, split),
                discharge.readings);
        addRows(*polls, std::max(discharge.started, split), discharge.ended, discharge.readings);
        discharges.push_back(std::move(discharge));
    }
    return discharges;
}

// Also works without a connection, when it gives just the tests that wait.
std::vector<BatteryTestRecord> HistoryStore::BatteryTests() const {
    const std::lock_guard lock(mutex_);
    std::vector<BatteryTestRecord> tests;
    if (connection_) {
        SqliteError error;
        auto query = Statement::Prepare(connection_->db,
                                        "SELECT started, ended, kind, voltage_before,"
                                        " lowest_voltage, load_percent FROM battery_tests"
                                        " ORDER BY started, id",
                                        error);
        while (query && query->Step() == SQLITE_ROW) {
            tests.push_back({query->Integer(0), query->Integer(1),
                             query->OptionalText(2).value_or(std::string()), query->OptionalReal(3),
                             query->OptionalReal(4), query->OptionalReal(5)});
        }
    }
    // Waiting tests have no row yet, as a commit clears the queue, so none appears twice. They
    // follow the stored ones in the order they were recorded.
    tests.insert(tests.end(), pendingTests_.begin(), pendingTests_.end());
    return tests;
}

// A warning that waits in memory takes precedence over the file, so a warning already given is
// known even while the file cannot be written. Empty when there is none or the file cannot be
// read.
std::optional<int> HistoryStore::LastHealthWarning() const {
    const std::lock_guard lock(mutex_);
    if (!pendingHealthWarnings_.empty()) {
        return pendingHealthWarnings_.back().second;
    }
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
