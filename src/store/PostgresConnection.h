// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "store/SqlConnection.h"

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

struct pg_conn;
struct pg_result;

namespace velm::store {

struct PostgresClient;

// Bounds on how long a station waits for the server, so that a stuck or lost
// server ends in a clear failure instead of a hang. The server ends a
// statement or a lock wait itself; `call` holds on the station's side too,
// for a server that has stopped answering at all.
struct ServerTimeouts {
    std::chrono::milliseconds connect{5000};
    std::chrono::milliseconds lock{5000};
    std::chrono::milliseconds statement{10000};
    std::chrono::milliseconds idleInTransaction{10000};
    std::chrono::milliseconds call{15000};

    // Every bound scaled from one deadline per call (VELM_DB_TIMEOUT).
    static ServerTimeouts Within(std::chrono::milliseconds call);
};

// A PostgreSQL server shared by the stations of a line, over libpq, which is
// loaded on first use.
class PostgresConnection : public SqlConnection {
public:
    // `url`: "postgresql://…" as libpq takes it (the scheme in any case). The
    // timeouts and TCP keepalives are set unless the URL names them itself.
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
    // `text` with every form of the URL's password replaced by ***.
    static std::string Scrubbed(const std::string& url, std::string text);

private:
    PostgresConnection(const PostgresClient& pq, pg_conn* conn, std::string url, ServerTimeouts timeouts)
        : pq_(pq), conn_(conn), url_(std::move(url)), timeouts_(timeouts)
    {
    }
    static pg_conn* Connect(const PostgresClient& pq, const std::string& url, const ServerTimeouts& timeouts,
                            std::string& error);
    // Sends with `send`, then gathers every result until the server is done
    // or the call's deadline passes. The last result is kept in `result`.
    bool Call(const std::function<int()>& send, pg_result*& result, std::string& error);
    bool Fail(pg_result* result, std::string& error);
    void Drop();

    const PostgresClient& pq_;
    pg_conn* conn_;
    std::string url_;
    ServerTimeouts timeouts_;
    SqlFailure failure_ = SqlFailure::None;
    // Our statement texts and the names they are prepared under in this
    // session.
    std::map<std::string, std::string, std::less<>> prepared_;
};

} // namespace velm::store
