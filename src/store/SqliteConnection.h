// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "store/SqlConnection.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>

struct sqlite3;
struct sqlite3_stmt;

namespace velm::store {

// A database file on this PC. Writers take the file's lock at the start of
// their transaction (BEGIN IMMEDIATE) and wait for it at most `lockTimeout`.
class SqliteConnection : public SqlConnection {
public:
    static std::unique_ptr<SqliteConnection> Open(const std::filesystem::path& path,
                                                  std::chrono::milliseconds lockTimeout, std::string& error);
    ~SqliteConnection() override;
    SqliteConnection(const SqliteConnection&) = delete;
    SqliteConnection& operator=(const SqliteConnection&) = delete;

    bool Execute(std::string_view sql, const std::vector<SqlText>& params, std::vector<SqlRow>* rows,
                 std::string& error) override;
    bool BeginWrite(std::string& error) override;
    bool ExecuteScript(std::string_view sql, std::string& error) override;
    SqlFailure LastFailure() const override { return failure_; }
    bool Reconnect(std::string& error) override;
    const char* EngineName() const override { return "SQLite"; }

private:
    explicit SqliteConnection(sqlite3* db) : db_(db) {}
    bool Fail(int code, std::string& error);
    sqlite3_stmt* Prepared(std::string_view sql, int& code);

    sqlite3* db_;
    std::map<std::string, sqlite3_stmt*, std::less<>> statements_;
    SqlFailure failure_ = SqlFailure::None;
};

} // namespace velm::store
