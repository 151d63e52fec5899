// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "store/SqlConnection.h"

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>

struct pg_conn;

namespace velm::store {

// Bounds on how long a station waits for the server, so that a stuck or lost
// server ends in a clear failure instead of a hang.
struct ServerTimeouts {
    std::chrono::seconds connect{5};
    std::chrono::milliseconds lock{5000};
    std::chrono::milliseconds statement{10000};
    std::chrono::milliseconds idleInTransaction{10000};
};

// A PostgreSQL server shared by the stations of a line, over libpq.
class PostgresConnection : public SqlConnection {
public:
    // `url`: "postgresql://…" as libpq takes it. The timeouts and TCP
    // keepalives are set unless the URL names them itself.
    static std::unique_ptr<PostgresConnection> Open(const std::string& url, const ServerTimeouts& timeouts,
                                                    std::string& error);
    ~PostgresConnection() override;
    PostgresConnection(const PostgresConnection&) = delete;
    PostgresConnection& operator=(const PostgresConnection&) = delete;

    bool Execute(std::string_view sql, const std::vector<SqlText>& params, std::vector<SqlRow>* rows,
                 std::string& error) override;
    bool BeginWrite(std::string& error) override;
    bool ExecuteScript(std::string_view sql, std::string& error) override;
    SqlFailure LastFailure() const override { return failure_; }
    bool Reconnect(std::string& error) override;
    const char* EngineName() const override { return "PostgreSQL"; }

    // The URL without its password, for messages.
    static std::string Redacted(const std::string& url);

private:
    PostgresConnection(pg_conn* conn, std::string url, ServerTimeouts timeouts)
        : conn_(conn), url_(std::move(url)), timeouts_(timeouts)
    {
    }
    static pg_conn* Connect(const std::string& url, const ServerTimeouts& timeouts, std::string& error);

    pg_conn* conn_;
    std::string url_;
    ServerTimeouts timeouts_;
    SqlFailure failure_ = SqlFailure::None;
    // Our statement texts and the names they are prepared under in this
    // session.
    std::map<std::string, std::string, std::less<>> prepared_;
};

} // namespace velm::store
