#pragma once

#include "HistoryReading.h"
#include "Sqlite.h"

#include <cstdint>
#include <vector>

namespace zorvanta::history {

// The queries for charts, over any connection to a history file: the store's own, or a
// read-only one of another thread. Empty when the file cannot be read.

// Where the minute rows end: polls from here on are not in a minute row yet.
inline constexpr const char* kMinutesEndSql =
    "SELECT coalesce(max(time) + 60, 0) FROM minute_tenths";

// The readings with start <= time < end, in at most `maxBuckets` buckets of equal length (the
// last may be shorter); buckets without readings are left out.
std::vector<ReadingBucket> QueryReadingsOver(sqlite3* db, std::int64_t minutesEnd,
                                             std::int64_t start, std::int64_t end,
                                             std::size_t maxBuckets);

// Every outage, newest first.
std::vector<OutageRecord> QueryOutages(sqlite3* db);

} // namespace zorvanta::history
