#include "HistorySchema.h"

#include <array>
#include <cstdint>
#include <limits>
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
    // Version 2: one row per hour, each series with its lowest, highest and mean value, so
    // that a chart of a year reads 8 760 rows rather than half a million. Filled from the
    // minutes the file already holds (MigrateSchema runs the roll-up after this step).
    R"sql(
CREATE TABLE hour_tenths(
    time INTEGER PRIMARY KEY,
    samples INTEGER NOT NULL,
    input_voltage INTEGER, input_voltage_min INTEGER, input_voltage_max INTEGER,
    input_fault_voltage INTEGER, input_fault_voltage_min INTEGER, input_fault_voltage_max INTEGER,
    output_voltage INTEGER, output_voltage_min INTEGER, output_voltage_max INTEGER,
    load_percent INTEGER, load_percent_min INTEGER, load_percent_max INTEGER,
    input_frequency INTEGER, input_frequency_min INTEGER, input_frequency_max INTEGER,
    battery_voltage INTEGER, battery_voltage_min INTEGER, battery_voltage_max INTEGER,
    temperature INTEGER, temperature_min INTEGER, temperature_max INTEGER,
    battery_charge INTEGER, battery_charge_min INTEGER, battery_charge_max INTEGER,
    flags TEXT);
CREATE VIEW readings_per_hour AS SELECT
    time,
    samples,
    input_voltage / 10.0 AS input_voltage,
    input_voltage_min / 10.0 AS input_voltage_min,
    input_voltage_max / 10.0 AS input_voltage_max,
    input_fault_voltage / 10.0 AS input_fault_voltage,
    input_fault_voltage_min / 10.0 AS input_fault_voltage_min,
    input_fault_voltage_max / 10.0 AS input_fault_voltage_max,
    output_voltage / 10.0 AS output_voltage,
    output_voltage_min / 10.0 AS output_voltage_min,
    output_voltage_max / 10.0 AS output_voltage_max,
    load_percent / 10.0 AS load_percent,
    load_percent_min / 10.0 AS load_percent_min,
    load_percent_max / 10.0 AS load_percent_max,
    input_frequency / 10.0 AS input_frequency,
    input_frequency_min / 10.0 AS input_frequency_min,
    input_frequency_max / 10.0 AS input_frequency_max,
    battery_voltage / 10.0 AS battery_voltage,
    battery_voltage_min / 10.0 AS battery_voltage_min,
    battery_voltage_max / 10.0 AS battery_voltage_max,
    temperature / 10.0 AS temperature,
    temperature_min / 10.0 AS temperature_min,
    temperature_max / 10.0 AS temperature_max,
    battery_charge / 10.0 AS battery_charge,
    battery_charge_min / 10.0 AS battery_charge_min,
    battery_charge_max / 10.0 AS battery_charge_max,
    flags
FROM hour_tenths;
)sql",
    // Version 3: the battery's tests, with the voltage before and the lowest during each, so
    // that their drop can be charted over months; and the battery health warnings given, so
    // that each is given once.
    R"sql(
CREATE TABLE battery_tests(
    id INTEGER PRIMARY KEY,
    started INTEGER NOT NULL,
    ended INTEGER NOT NULL,
    kind TEXT NOT NULL,
    voltage_before REAL,
    lowest_voltage REAL,
    load_percent REAL);
CREATE TABLE health_warnings(
    time INTEGER PRIMARY KEY,
    health_percent INTEGER NOT NULL);
)sql",
};

// The first version that keeps hour rows.
constexpr int kHourRowsVersion = 2;

} // namespace

// Builds the statement once, at the first call, and returns a reference to the same string from
// then on. ?1 is the first time included and ?2 the first one left out. Both should fall on whole
// hours: a row is replaced as a whole, so an hour covered only in part would be rewritten from
// just those minutes.
const std::string& HourRollUpSql() {
    static const std::string sql = [] {
        // The minute rows' columns, in the order of the hour row's series.
        constexpr std::array<const char*, 8> series = {
            "input_voltage",   "input_fault_voltage", "output_voltage", "load_percent",
            "input_frequency", "battery_voltage",     "temperature",    "battery_charge"};
        // Integer division cuts a time down to its hour: 7325 / 3600 * 3600 is 7200. The INSERT
        // names no columns, so the selected values must follow the column order of hour_tenths
        // exactly: time, samples, then mean, lowest and highest per series, and flags last.
        // REPLACE lets the same hour be rolled up again without a key conflict.
        std::string text =
            "INSERT OR REPLACE INTO hour_tenths SELECT time / 3600 * 3600, sum(samples)";
        // For minutes of 2300 tenths with 60 polls and 2200 with 20, the mean is (138000 + 44000)
        // / 80 = 2275. The CASE leaves the polls of minutes without a value out of the divisor,
        // which would otherwise pull the mean down. The factor 1.0 forces a real division, so that
        // round() has a fraction to work on. A series with no value in the whole hour stays NULL.
        for (const std::string name : series) {
            // A minute's mean counts with the number of its polls.
            text += ", CAST(round(sum(" + name + " * samples) * 1.0 / sum(CASE WHEN " + name +
                    " IS NOT NULL THEN samples END)) AS INTEGER)";
            // Only the input voltage has a minute's extremes; the other series have their
            // minutes' means.
            const bool extremes = name == "input_voltage";
            text += ", min(" + name + (extremes ? "_min)" : ")");
            text += ", max(" + name + (extremes ? "_max)" : ")");
        }
        // Takes the highest character at each of the eight places, so a bit is 1 for the hour if
        // it was 1 in at least one minute: "00001001" and "10000001" give "10001001".
        text += ", max(substr(flags, 1, 1)) || max(substr(flags, 2, 1)) ||"
                " max(substr(flags, 3, 1)) || max(substr(flags, 4, 1)) ||"
                " max(substr(flags, 5, 1)) || max(substr(flags, 6, 1)) ||"
                " max(substr(flags, 7, 1)) || max(substr(flags, 8, 1))"
                " FROM minute_tenths WHERE time >= ?1 AND time < ?2 GROUP BY time / 3600";
        return text;
    }();
    return sql;
}

// SQLite keeps user_version in the file header and reports 0 for a new database, which makes
// MigrateSchema() start at the first step. On failure version is left as it was and error says
// why.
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
    if (version < kHourRowsVersion) {
        auto rollUp = Statement::Prepare(db, HourRollUpSql(), error);
        if (rollUp) {
            rollUp->Bind(1, std::numeric_limits<std::int64_t>::min());
            rollUp->Bind(2, std::numeric_limits<std::int64_t>::max());
        }
        if (!rollUp || !rollUp->Run(error)) {
            rollUp.reset();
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
