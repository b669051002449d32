/*
 * Wraps SQLite's C calls so that a prepared statement has one owner and failures come back as
 * values. A statement is prepared, its parameters are bound (numbered from 1), then it is stepped
 * and its columns read (numbered from 0), or run in one go when it yields no rows. Failed
 * preparing, running or direct execution fills the caller's SqliteError, while a bare step hands
 * back SQLite's own code.
 */
#include "Sqlite.h"

#include <utility>

namespace zorvanta::history {

Statement::Statement(Statement&& other) noexcept
    : statement_(std::exchange(other.statement_, nullptr)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
    // Without this check a self-move would finalize the handle and then keep it.
    if (this != &other) {
        sqlite3_finalize(statement_);
        statement_ = std::exchange(other.statement_, nullptr);
    }
    return *this;
}

Statement::~Statement() {
    sqlite3_finalize(statement_);
}

std::optional<Statement> Statement::Prepare(sqlite3* db, std::string_view sql, SqliteError& error) {
    sqlite3_stmt* statement = nullptr;
    // The length is passed because a string_view need not end in a zero byte.
    const int code = sqlite3_prepare_v3(db, sql.data(), static_cast<int>(sql.size()),
                                        SQLITE_PREPARE_PERSISTENT, &statement, nullptr);
    if (code != SQLITE_OK) {
        error = LastError(db, code);
        sqlite3_finalize(statement);
        return std::nullopt;
    }
    return Statement(statement);
}

void Statement::Bind(int index, std::int64_t value) {
    sqlite3_bind_int64(statement_, index, value);
}

void Statement::Bind(int index, const std::optional<double>& value) {
    if (value) {
        sqlite3_bind_double(statement_, index, *value);
    } else {
        sqlite3_bind_null(statement_, index);
    }
}

void Statement::Bind(int index, const std::optional<int>& value) {
    if (value) {
        sqlite3_bind_int(statement_, index, *value);
    } else {
        sqlite3_bind_null(statement_, index);
    }
}

void Statement::Bind(int index, const std::optional<std::string>& value) {
    if (value) {
        sqlite3_bind_text(statement_, index, value->data(), static_cast<int>(value->size()),
                          SQLITE_TRANSIENT);
    } else {
        sqlite3_bind_null(statement_, index);
    }
}

int Statement::Step() {
    return sqlite3_step(statement_);
}

void Statement::Reset() {
    sqlite3_reset(statement_);
    // A reset alone keeps the old values; clearing makes a parameter not bound again NULL.
    sqlite3_clear_bindings(statement_);
}

bool Statement::Run(SqliteError& error) {
    const int code = Step();
    Reset();
    // A row counts as failure here too, so a SELECT that finds something returns false.
    if (code != SQLITE_DONE) {
        error = LastError(sqlite3_db_handle(statement_), code);
        return false;
    }
    return true;
}

bool Statement::IsNull(int column) const {
    return sqlite3_column_type(statement_, column) == SQLITE_NULL;
}

std::int64_t Statement::Integer(int column) const {
    return sqlite3_column_int64(statement_, column);
}

double Statement::Real(int column) const {
    return sqlite3_column_double(statement_, column);
}

std::optional<double> Statement::OptionalReal(int column) const {
    if (IsNull(column)) {
        return std::nullopt;
    }
    return Real(column);
}

std::optional<std::int64_t> Statement::OptionalInteger(int column) const {
    if (IsNull(column)) {
        return std::nullopt;
    }
    return Integer(column);
}

std::optional<std::string> Statement::OptionalText(int column) const {
    if (IsNull(column)) {
        return std::nullopt;
    }
    // The text is fetched before its size, since the fetch may convert the value and change its
    // byte count.
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement_, column));
    return std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(statement_, column)));
}

bool Execute(sqlite3* db, const char* sql, SqliteError& error) {
    const int code = sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
    if (code != SQLITE_OK) {
        error = LastError(db, code);
        return false;
    }
    return true;
}

SqliteError LastError(sqlite3* db, int code) {
    // The connection's message names the cause more precisely than the code's own text, but it
    // belongs to the last call that failed, which need not be this one.
    const bool messageFits = db != nullptr && sqlite3_extended_errcode(db) == code;
    return {code, messageFits ? sqlite3_errmsg(db) : sqlite3_errstr(code)};
}

} // namespace zorvanta::history
