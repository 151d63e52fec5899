// SPDX-License-Identifier: Apache-2.0
#if VELM_HAVE_SQLITE
#include "store/SqliteConnection.h"

#include "platform/PathText.h"

#include <fmt/format.h>
#include <sqlite3.h>

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

namespace velm::store {
namespace {

// Leaves a cached statement ready for its next use however the call ends:
// a statement left stepped would keep its read snapshot open.
struct Reset {
    // Stays null when Prepared fails; otherwise statements_ still owns the statement, which is
    // reset here, not finalized.
    sqlite3_stmt* handle = nullptr;
    ~Reset()
    {
        if (handle == nullptr)
            return; // a statement that did not compile
        sqlite3_reset(handle);
        sqlite3_clear_bindings(handle);
    }
};

} // namespace

std::unique_ptr<SqliteConnection> SqliteConnection::Open(const std::filesystem::path& path,
                                                         std::chrono::milliseconds lockTimeout, std::string& error)
{
    sqlite3* db = nullptr;
    const std::string name = Utf8Of(path);
    // NOMUTEX switches off SQLite's locking within a connection, so calls on one connection must
    // not overlap.
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
#ifndef _WIN32
    // A new database is its owner's alone: SQLite gives its -wal and -shm
    // files the mode of the database file.
    if ((flags & SQLITE_OPEN_CREATE) != 0) {
        // O_EXCL fails on a file that already exists, which so keeps its mode; any other failure
        // is left for sqlite3_open_v2 to report.
        if (const int made = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600); made >= 0)
            ::close(made);
    }
#endif
    const int code = sqlite3_open_v2(name.c_str(), &db, flags, nullptr);
    if (code != SQLITE_OK) {
        // SQLite hands back a handle even when opening fails, and it must be closed; the handle is
        // null only when memory ran out.
        error = fmt::format("cannot open the database {}: {}", name,
                            db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(code));
        sqlite3_close(db);
        return nullptr;
    }
    std::unique_ptr<SqliteConnection> connection(new SqliteConnection(db));
    // Set before the script below, because switching to WAL may itself have to wait for another
    // station's lock.
    sqlite3_busy_timeout(db, static_cast<int>(lockTimeout.count()));
    // Without extended codes a unique violation would arrive as plain SQLITE_CONSTRAINT and Fail
    // would report it as Other.
    sqlite3_extended_result_codes(db, 1);
    // WAL lets readers go on while a station writes; FULL syncs each commit,
    // so a reservation is on the disk before its board is written.
    if (!connection->ExecuteScript("PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL; PRAGMA foreign_keys=ON;",
                                   error)) {
        error = fmt::format("cannot use the database {}: {}", name, error);
        return nullptr;
    }
    return connection;
}

SqliteConnection::~SqliteConnection()
{
    // Statements go first: sqlite3_close refuses to close a connection that still has unfinalized
    // statements.
    for (auto& [text, statement] : statements_)
        sqlite3_finalize(statement);
    sqlite3_close(db_);
}

// Looks the text up in statements_ and compiles it on a miss. The map owns the handle, so callers
// must not finalize it; null means failure, with the reason in `code`.
sqlite3_stmt* SqliteConnection::Prepared(std::string_view sql, int& code)
{
    // The store runs a handful of constant statements for every board:
    // each is compiled once per connection.
    code = SQLITE_OK;
    if (const auto found = statements_.find(sql); found != statements_.end())
        return found->second;
    sqlite3_stmt* statement = nullptr;
    // The length is passed because a string_view need not end in a zero byte.
    code = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &statement,
                              nullptr);
    if (code != SQLITE_OK) {
        sqlite3_finalize(statement);
        return nullptr;
    }
    statements_.emplace(std::string(sql), statement);
    return statement;
}

// Sorts a result code into failure_ and returns false, so callers can return its result directly.
// It must run before another call on db_ replaces the message.
bool SqliteConnection::Fail(int code, std::string& error)
{
    // The low byte of an extended code is its primary code: SQLITE_BUSY_SNAPSHOT, 517, gives 5,
    // SQLITE_BUSY.
    const int primary = code & 0xff;
    if (code == SQLITE_CONSTRAINT_UNIQUE || code == SQLITE_CONSTRAINT_PRIMARYKEY)
        failure_ = SqlFailure::Unique;
    else if (primary == SQLITE_BUSY || primary == SQLITE_LOCKED)
        failure_ = SqlFailure::Busy;
    else
        failure_ = SqlFailure::Other;
    error = sqlite3_errmsg(db_);
    if (failure_ == SqlFailure::Busy)
        error = "the database stayed locked by another station: " + error;
    return false;
}

bool SqliteConnection::Execute(std::string_view sql, const std::vector<SqlText>& params, std::vector<SqlRow>* rows,
                               std::string& error)
{
    failure_ = SqlFailure::None;
    int code = SQLITE_OK;
    // Its destructor runs after the return value is made, so Fail still reads the error message
    // before the reset.
    const Reset statement{Prepared(sql, code)};
    if (statement.handle == nullptr)
        return Fail(code, error);
    for (std::size_t i = 0; i < params.size(); ++i) {
        const int index = static_cast<int>(i + 1);
        // SQLite numbers parameters from 1. SQLITE_TRANSIENT makes it copy the text, so nothing
        // points into `params` afterwards.
        code = params[i] ? sqlite3_bind_text(statement.handle, index, params[i]->data(),
                                             static_cast<int>(params[i]->size()), SQLITE_TRANSIENT)
                         : sqlite3_bind_null(statement.handle, index);
        if (code != SQLITE_OK)
            return Fail(code, error);
    }
    // Steps to the end even when no rows are wanted, so that the statement completes. Rows
    // gathered before a later step fails stay in `rows`.
    while ((code = sqlite3_step(statement.handle)) == SQLITE_ROW) {
        if (rows == nullptr)
            continue;
        SqlRow row;
        const int columns = sqlite3_column_count(statement.handle);
        for (int c = 0; c < columns; ++c) {
            // The type is asked first, as it is undefined once sqlite3_column_text has converted
            // the value.
            if (sqlite3_column_type(statement.handle, c) == SQLITE_NULL) {
                row.emplace_back(std::nullopt);
                continue;
            }
            // Text before bytes: the conversion settles the length, so the integer 42 gives "42"
            // and 2 bytes.
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement.handle, c));
            row.emplace_back(std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(statement.handle, c))));
        }
        rows->push_back(std::move(row));
    }
    if (code != SQLITE_DONE)
        return Fail(sqlite3_extended_errcode(db_), error);
    return true;
}

// A plain BEGIN would take the write lock at the first write, which can fail at once if another
// station has written since this transaction's first read.
bool SqliteConnection::BeginWrite(std::string& error) { return Execute("BEGIN IMMEDIATE", {}, nullptr, error); }

// Stops at the first statement that fails; earlier ones keep their effect unless the script opened
// a transaction.
bool SqliteConnection::ExecuteScript(std::string_view sql, std::string& error)
{
    failure_ = SqlFailure::None;
    const std::string text(sql);
    const int code = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, nullptr);
    if (code != SQLITE_OK)
        return Fail(sqlite3_extended_errcode(db_), error);
    return true;
}

bool SqliteConnection::Reconnect(std::string& error)
{
    // Fail never reports Gone for this engine, so there is no lost connection to restore.
    error = "the database file cannot be reopened while in use";
    return false;
}

} // namespace velm::store

#endif // VELM_HAVE_SQLITE
