// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velm::store {

// A statement's parameter or a result's field as text; nullopt is SQL NULL.
// Both engines convert text to the column's type, so numbers travel as text.
using SqlText = std::optional<std::string>;
using SqlRow = std::vector<SqlText>;

// What went wrong with a statement, as far as the caller acts on it.
enum class SqlFailure {
    None,
    Unique,   // a unique or primary-key constraint refused the row
    Busy,     // a lock was not granted in time, or the statement ran too long
    Gone,     // the connection is lost: the server went away
    Other,
};

// One connection to the line database. Statements are the store's own
// constant texts with `?` for each parameter; values never become SQL text.
// Not thread-safe: LineStore serialises its calls.
class SqlConnection {
public:
    virtual ~SqlConnection() = default;
    // Runs one statement. Rows, when asked for, are appended to `rows`.
    // False, with one line in `error`, when it failed.
    virtual bool Execute(std::string_view sql, const std::vector<SqlText>& params, std::vector<SqlRow>* rows,
                         std::string& error) = 0;
    // Begins a transaction that takes the allocator's write lock at once on
    // an engine that locks the whole file (SQLite); a plain BEGIN elsewhere.
    virtual bool BeginWrite(std::string& error) = 0;
    // Runs several statements of our own without parameters (the schema).
    virtual bool ExecuteScript(std::string_view sql, std::string& error) = 0;
    // Why the last Execute failed.
    virtual SqlFailure LastFailure() const = 0;
    // Tries once to connect again after the connection was lost.
    virtual bool Reconnect(std::string& error) = 0;
    // "SQLite" or "PostgreSQL", for messages.
    virtual const char* EngineName() const = 0;
};

} // namespace velm::store
