#pragma once

#include "HistoryReading.h"

#include <QString>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

struct sqlite3;

namespace zorvanta::history {

// What a range of the history holds, read in one transaction.
struct HistoryExtract {
    std::vector<ReadingBucket> buckets;
    std::vector<OutageRecord> outages; // those that overlap the range, newest first
};

// A read-only connection of its own to the history file, for a thread other than the store's
// (the status server's). The file is in write-ahead-log mode, so its readers neither wait for
// the store nor hold it up; a read waits at most kBusyTimeout for a recovery of the log. It
// takes no lock of the store. A file that was set aside and started anew is followed.
class HistoryReader {
public:
    static constexpr std::chrono::milliseconds kBusyTimeout{100};

    explicit HistoryReader(QString path);
    ~HistoryReader();
    HistoryReader(const HistoryReader&) = delete;
    HistoryReader& operator=(const HistoryReader&) = delete;

    // Empty when there is no file or it cannot be read.
    std::optional<HistoryExtract> Read(std::int64_t start, std::int64_t end,
                                       std::size_t maxBuckets);
    // Changes whenever a commit of another connection changed the file, and when the file
    // was replaced; empty when there is no file to read.
    std::optional<std::int64_t> Version();

private:
    struct Database;
    bool openCurrentFile();

    const QString path_;
    std::mutex mutex_;
    std::unique_ptr<Database> database_;
    // Connections opened so far, never reset: each one's versions differ from all before.
    std::int64_t openings_ = 0;
};

} // namespace zorvanta::history
