#include "HistorySchema.h"

#include <array>
#include <string>

namespace zorvanta::history {

namespace {

// Step n brings version n to version n + 1. The tables are a contract with users who query
// the file themselves (docs/history.md): a later step adds, it does not rename or remove.
constexpr std::array<const char*, kSchemaVersion> kMigrationSteps = {
    // Version 1: the polls of the last 48 hours, the minutes of 400 days, the outages.
    R"sql(
CREATE TABLE readings(
    time INTEGER PRIMARY KEY,
    input_voltage REAL,
    input_fault_voltage REAL,
    output_voltage REAL,
    load_percent INTEGER,
    input_frequency REAL,
    battery_voltage REAL,
    temperature REAL,
    battery_charge REAL,
    flags TEXT);
CREATE TABLE outages(
    id INTEGER PRIMARY KEY,
    started INTEGER NOT NULL,
    ended INTEGER,
    lowest_battery_voltage REAL,
    lowest_charge REAL,
    action TEXT);
-- Whole numbers of tenths take two or three bytes where a REAL takes eight: a year of minutes
-- stays small. Users read them through the view below.
CREATE TABLE minute_tenths(
    time INTEGER PRIMARY KEY,
    samples INTEGER NOT NULL,
    input_voltage INTEGER,
    input_voltage_min INTEGER,
    input_voltage_max INTEGER,
    input_fault_voltage INTEGER,
    output_voltage INTEGER,
    load_percent INTEGER,
    input_frequency INTEGER,
    battery_voltage INTEGER,
    temperature INTEGER,
    battery_charge INTEGER,
    flags TEXT);
CREATE VIEW readings_per_minute AS SELECT
    time,
    samples,
    input_voltage / 10.0 AS input_voltage,
    input_voltage_min / 10.0 AS input_voltage_min,
    input_voltage_max / 10.0 AS input_voltage_max,
    input_fault_voltage / 10.0 AS input_fault_voltage,
    output_voltage / 10.0 AS output_voltage,
    load_percent / 10.0 AS load_percent,
    input_frequency / 10.0 AS input_frequency,
    battery_voltage / 10.0 AS battery_voltage,
    temperature / 10.0 AS temperature,
    battery_charge / 10.0 AS battery_charge,
    flags
FROM minute_tenths;
)sql",
};

} // namespace

bool ReadSchemaVersion(sqlite3* db, int& version, SqliteError& error) {
    auto statement = Statement::Prepare(db, "PRAGMA user_version", error);
    if (!statement) {
        return false;
    }
    const int code = statement->Step();
    if (code != SQLITE_ROW) {
        error = LastError(db, code);
        return false;
    }
    version = static_cast<int>(statement->Integer(0));
    return true;
}

bool MigrateSchema(sqlite3* db, int version, SqliteError& error) {
    if (version >= kSchemaVersion) {
        return true;
    }
    if (!Execute(db, "BEGIN IMMEDIATE", error)) {
        return false;
    }
    for (int step = version; step < kSchemaVersion; ++step) {
        if (!Execute(db, kMigrationSteps[static_cast<std::size_t>(step)], error)) {
            sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
            return false;
        }
    }
    const std::string setVersion = "PRAGMA user_version = " + std::to_string(kSchemaVersion);
    if (!Execute(db, setVersion.c_str(), error) || !Execute(db, "COMMIT", error)) {
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        return false;
    }
    return true;
}

} // namespace zorvanta::history
