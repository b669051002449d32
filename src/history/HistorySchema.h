#pragma once

#include "Sqlite.h"

#include <string>

namespace zorvanta::history {

// The layout this program writes, kept in PRAGMA user_version. A file of a lower version is
// brought up to it step by step; a file of a higher one comes from a later program.
inline constexpr int kSchemaVersion = 3;

// Brings the file at `version` up to kSchemaVersion in one transaction (nothing changes when a
// step fails). `version` must not exceed kSchemaVersion.
bool MigrateSchema(sqlite3* db, int version, SqliteError& error);

// Makes the hour rows anew from the minute rows of the hours that start in [?1, ?2).
const std::string& HourRollUpSql();

// The version the file carries.
bool ReadSchemaVersion(sqlite3* db, int& version, SqliteError& error);

} // namespace zorvanta::history
