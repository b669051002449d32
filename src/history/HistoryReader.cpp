/*
 * Serves ranges of the history file, and a version number for them, from a read-only SQLite
 * connection. Read and Version each take the mutex and go through openCurrentFile, which compares
 * the file now at the path with the one the connection was opened on and reconnects when it is
 * another. A failure in Version, or in Read before its two queries begin, drops the connection, so
 * that the next call opens the file afresh.
 */
#include "HistoryReader.h"

#include "HistoryQueries.h"
#include "Sqlite.h"

#include <QFile>
#include <sys/stat.h>

namespace zorvanta::history {

namespace {

struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const FileIdentity&) const = default;
};

// Device and inode tell a replaced file from the same one, where the path alone would not. Empty
// when stat fails, as for a missing file.
std::optional<FileIdentity> identityOf(const QString& path) {
    struct stat status {};
    if (::stat(QFile::encodeName(path).constData(), &status) != 0) {
        return std::nullopt;
    }
    return FileIdentity{status.st_dev, status.st_ino};
}

} // namespace

struct HistoryReader::Database {
    sqlite3* db = nullptr;
    FileIdentity identity;
    // Which opening of the file this is, so that the version changes with every new connection
    // (a file replaced, or the same file after a failure), whose data version starts anew.
    std::int64_t generation = 0;

    Database() = default;
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;
    ~Database() { sqlite3_close_v2(db); }
};

HistoryReader::HistoryReader(QString path) : path_(std::move(path)) {}

HistoryReader::~HistoryReader() = default;

bool HistoryReader::openCurrentFile() {
    const auto identity = identityOf(path_);
    if (!identity) {
        database_.reset();
        return false;
    }
    if (database_ && database_->identity == *identity) {
        return true;
    }
    database_.reset();
    auto database = std::make_unique<Database>();
    const QByteArray name = QFile::encodeName(path_);
    if (sqlite3_open_v2(name.constData(), &database->db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK) {
        return false;
    }
    sqlite3_extended_result_codes(database->db, 1);
    sqlite3_busy_timeout(database->db, static_cast<int>(kBusyTimeout.count()));
    // This identity was read before the open. Had the file been replaced between the two, the next
    // call would find a mismatch and open again.
    database->identity = *identity;
    database->generation = ++openings_;
    database_ = std::move(database);
    return true;
}

// For the second opening and a data version of 5 the result is 2 * 4294967296 + 5 = 8589934597.
std::optional<std::int64_t> HistoryReader::Version() {
    const std::lock_guard lock(mutex_);
    if (!openCurrentFile()) {
        return std::nullopt;
    }
    SqliteError error;
    auto version = Statement::Prepare(database_->db, "PRAGMA data_version", error);
    if (!version || version->Step() != SQLITE_ROW) {
        database_.reset();
        return std::nullopt;
    }
    // The data version is below 2^32 in practice; the generation tells files apart.
    return (database_->generation << 32) + version->Integer(0);
}

std::optional<HistoryExtract> HistoryReader::Read(std::int64_t start, std::int64_t end,
                                                  std::size_t maxBuckets) {
    const std::lock_guard lock(mutex_);
    if (!openCurrentFile()) {
        return std::nullopt;
    }
    sqlite3* db = database_->db;
    SqliteError error;
    // One snapshot of the file for both queries.
    if (!Execute(db, "BEGIN", error)) {
        database_.reset();
        return std::nullopt;
    }
    auto minutesEnd = Statement::Prepare(db, kMinutesEndSql, error);
    if (!minutesEnd || minutesEnd->Step() != SQLITE_ROW) {
        minutesEnd.reset();
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        database_.reset();
        return std::nullopt;
    }
    HistoryExtract extract;
    extract.buckets = QueryReadingsOver(db, minutesEnd->Integer(0), start, end, maxBuckets);
    minutesEnd.reset();
    for (OutageRecord& outage : QueryOutages(db)) {
        // An outage in progress counts as lasting to the end of the range. For the range 1000 to
        // 2000, an outage from 900 to 1000 is kept and one that starts at 2000 is not.
        if (outage.started < end && outage.ended.value_or(end) >= start) {
            extract.outages.push_back(std::move(outage));
        }
    }
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    return extract;
}

} // namespace zorvanta::history
