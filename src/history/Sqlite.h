#pragma once

#include <cstdint>
#include <optional>
#include <sqlite3.h>
#include <string>
#include <string_view>

namespace zorvanta::history {

// A failed SQLite call: its extended result code and the connection's message.
struct SqliteError {
    int code = SQLITE_ERROR;
    std::string message;
};

// One prepared statement; reset after each run so that it holds no read lock.
class Statement {
public:
    Statement() = default;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    Statement(Statement&& other) noexcept;
    Statement& operator=(Statement&& other) noexcept;
    ~Statement();

    static std::optional<Statement> Prepare(sqlite3* db, std::string_view sql, SqliteError& error);

    void Bind(int index, std::int64_t value);
    void Bind(int index, const std::optional<double>& value);
    void Bind(int index, const std::optional<int>& value);
    void Bind(int index, const std::optional<std::string>& value);

    // SQLITE_ROW, SQLITE_DONE or an error code.
    int Step();
    void Reset();
    // Runs a statement that returns no rows, and resets it; false with `error` set when it
    // fails.
    bool Run(SqliteError& error);

    bool IsNull(int column) const;
    std::int64_t Integer(int column) const;
    double Real(int column) const;
    std::optional<double> OptionalReal(int column) const;
    std::optional<std::int64_t> OptionalInteger(int column) const;
    std::optional<std::string> OptionalText(int column) const;

private:
    explicit Statement(sqlite3_stmt* statement) : statement_(statement) {}
    sqlite3_stmt* statement_ = nullptr;
};

// Runs statements that return no rows.
bool Execute(sqlite3* db, const char* sql, SqliteError& error);
SqliteError LastError(sqlite3* db, int code);

} // namespace zorvanta::history
