// SPDX-License-Identifier: Apache-2.0
#if VELM_HAVE_POSTGRESQL
#include "store/PostgresConnection.h"

#include <fmt/format.h>
#include <libpq-fe.h>

#include <cstring>

namespace velm::store {
namespace {

// Clears a result however the call ends.
struct Result {
    PGresult* handle = nullptr;
    ~Result() { PQclear(handle); }
};

// libpq's messages end in a line break and may hold several lines: the first
// names the cause.
std::string FirstLine(const char* message)
{
    std::string text = message != nullptr ? message : "";
    const auto end = text.find('\n');
    if (end != std::string::npos)
        text.resize(end);
    return text.empty() ? "no answer from the server" : text;
}

// "?" placeholders in our constant statements as libpq's "$1", "$2", …
std::string Numbered(std::string_view sql)
{
    std::string out;
    int next = 1;
    for (const char c : sql) {
        if (c == '?')
            out += fmt::format("${}", next++);
        else
            out += c;
    }
    return out;
}

} // namespace

std::string PostgresConnection::Redacted(const std::string& url)
{
    std::string shown = url;
    const auto scheme = shown.find("://");
    if (scheme != std::string::npos) {
        const auto at = shown.find('@', scheme + 3);
        const auto slash = shown.find('/', scheme + 3);
        if (at != std::string::npos && (slash == std::string::npos || at < slash)) {
            const auto colon = shown.find(':', scheme + 3);
            if (colon != std::string::npos && colon < at)
                shown.replace(colon + 1, at - colon - 1, "***");
        }
    }
    for (std::size_t key = shown.find("password="); key != std::string::npos; key = shown.find("password=", key + 1)) {
        const auto start = key + std::strlen("password=");
        const auto end = shown.find('&', start);
        shown.replace(start, (end == std::string::npos ? shown.size() : end) - start, "***");
    }
    return shown;
}

pg_conn* PostgresConnection::Connect(const std::string& url, const ServerTimeouts& timeouts, std::string& error)
{
    // Our defaults come before the URL, so that anything the URL names wins.
    const std::string connectTimeout = std::to_string(timeouts.connect.count());
    const char* keywords[] = {"connect_timeout", "keepalives", "keepalives_idle", "keepalives_interval",
                              "keepalives_count", "application_name", "dbname", nullptr};
    const char* values[] = {connectTimeout.c_str(), "1", "10", "5", "3", "velm", url.c_str(), nullptr};
    PGconn* conn = PQconnectdbParams(keywords, values, 1);
    if (conn == nullptr || PQstatus(conn) != CONNECTION_OK) {
        error = fmt::format("cannot reach the database {}: {}", Redacted(url),
                            FirstLine(conn != nullptr ? PQerrorMessage(conn) : "out of memory"));
        PQfinish(conn);
        return nullptr;
    }
    // The server's notices ("terminating connection due to immediate
    // shutdown") would land on stderr between velm's own lines; a lost
    // connection is reported by the failing statement.
    PQsetNoticeProcessor(conn, [](void*, const char*) {}, nullptr);
    // A stuck server or a station that holds a lock gives a clear failure,
    // never a hang; a transaction left open is ended by the server.
    const std::string settings = fmt::format(
        "SET lock_timeout = {}; SET statement_timeout = {}; SET idle_in_transaction_session_timeout = {}; "
        "SET client_min_messages = warning;",
        timeouts.lock.count(), timeouts.statement.count(), timeouts.idleInTransaction.count());
    Result result{PQexec(conn, settings.c_str())};
    if (PQresultStatus(result.handle) != PGRES_COMMAND_OK) {
        error = fmt::format("cannot use the database {}: {}", Redacted(url), FirstLine(PQerrorMessage(conn)));
        PQfinish(conn);
        return nullptr;
    }
    return conn;
}

std::unique_ptr<PostgresConnection> PostgresConnection::Open(const std::string& url, const ServerTimeouts& timeouts,
                                                             std::string& error)
{
    pg_conn* conn = Connect(url, timeouts, error);
    if (conn == nullptr)
        return nullptr;
    return std::unique_ptr<PostgresConnection>(new PostgresConnection(conn, url, timeouts));
}

PostgresConnection::~PostgresConnection() { PQfinish(conn_); }

bool PostgresConnection::Execute(std::string_view sql, const std::vector<SqlText>& params, std::vector<SqlRow>* rows,
                                 std::string& error)
{
    failure_ = SqlFailure::None;
    std::vector<const char*> values;
    values.reserve(params.size());
    for (const auto& param : params)
        values.push_back(param ? param->c_str() : nullptr);
    // The store's statements run for every board: each is parsed and planned
    // once per connection, and a board's run then costs one round trip each.
    auto found = prepared_.find(sql);
    Result result;
    if (found == prepared_.end()) {
        const std::string name = fmt::format("velm_{}", prepared_.size() + 1);
        result.handle = PQprepare(conn_, name.c_str(), Numbered(sql).c_str(), 0, nullptr);
        if (PQresultStatus(result.handle) == PGRES_COMMAND_OK)
            found = prepared_.emplace(std::string(sql), name).first;
    }
    if (found != prepared_.end()) {
        PQclear(result.handle);
        result.handle = PQexecPrepared(conn_, found->second.c_str(), static_cast<int>(values.size()), values.data(),
                                       nullptr, nullptr, 0);
    }
    const ExecStatusType status = PQresultStatus(result.handle);
    if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) {
        if (rows != nullptr) {
            const int count = PQntuples(result.handle);
            const int columns = PQnfields(result.handle);
            for (int r = 0; r < count; ++r) {
                SqlRow row;
                for (int c = 0; c < columns; ++c)
                    row.emplace_back(PQgetisnull(result.handle, r, c) != 0
                                         ? SqlText()
                                         : SqlText(PQgetvalue(result.handle, r, c)));
                rows->push_back(std::move(row));
            }
        }
        return true;
    }
    const char* state = result.handle != nullptr ? PQresultErrorField(result.handle, PG_DIAG_SQLSTATE) : nullptr;
    const std::string code = state != nullptr ? state : "";
    // An error that libpq made itself carries no SQLSTATE: the connection
    // broke ("server closed the connection unexpectedly").
    if (PQstatus(conn_) != CONNECTION_OK || code.empty())
        failure_ = SqlFailure::Gone;
    else if (code == "23505")
        failure_ = SqlFailure::Unique;
    else if (code == "55P03" || code == "57014" || code == "40P01" || code == "40001")
        failure_ = SqlFailure::Busy;
    else if (code.rfind("08", 0) == 0 || code.rfind("57P", 0) == 0)
        failure_ = SqlFailure::Gone;
    else
        failure_ = SqlFailure::Other;
    error = FirstLine(PQerrorMessage(conn_));
    if (failure_ == SqlFailure::Gone)
        error = fmt::format("lost the database {}: {}", Redacted(url_), error);
    return false;
}

bool PostgresConnection::BeginWrite(std::string& error) { return Execute("BEGIN", {}, nullptr, error); }

bool PostgresConnection::ExecuteScript(std::string_view sql, std::string& error)
{
    failure_ = SqlFailure::None;
    const std::string text(sql);
    Result result{PQexec(conn_, text.c_str())};
    const ExecStatusType status = PQresultStatus(result.handle);
    if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK)
        return true;
    failure_ = PQstatus(conn_) != CONNECTION_OK ? SqlFailure::Gone : SqlFailure::Other;
    error = FirstLine(PQerrorMessage(conn_));
    return false;
}

bool PostgresConnection::Reconnect(std::string& error)
{
    pg_conn* conn = Connect(url_, timeouts_, error);
    if (conn == nullptr)
        return false;
    PQfinish(conn_);
    conn_ = conn;
    prepared_.clear(); // they lived in the old session
    return true;
}

} // namespace velm::store

#endif // VELM_HAVE_POSTGRESQL
