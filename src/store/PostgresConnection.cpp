// SPDX-License-Identifier: Apache-2.0
#if VELM_HAVE_POSTGRESQL
#include "store/PostgresConnection.h"

#include "store/PostgresClient.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>

#ifdef _WIN32
#include <winsock2.h>
#else
#include <poll.h>
#endif

namespace velm::store {
namespace {

using Clock = std::chrono::steady_clock;

// Clears a result however the call ends.
struct Result {
    // The function table must outlive this object. Do not copy a Result: both copies would clear
    // the same handle.
    const PostgresClient& pq;
    PGresult* handle = nullptr;
    ~Result() { pq.clear(handle); }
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
    // Counts from 1: "a = ? AND b = ?" becomes "a = $1 AND b = $2". Quotes are not parsed, so a
    // question mark inside a literal would be numbered as well; statements must not contain one.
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

std::string Lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    const int lower = std::tolower(static_cast<unsigned char>(c));
    return lower >= 'a' && lower <= 'f' ? lower - 'a' + 10 : -1;
}

// %XY decoded; a % that starts no such pair stays as it is.
std::string PercentDecoded(const std::string& text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // The bound is tested before the two digits are read, so both lie inside the text. "%41"
        // gives 4 * 16 + 1 = 65, an "A"; "5%" and "%zz" pass through.
        if (text[i] == '%' && i + 2 < text.size() && HexDigit(text[i + 1]) >= 0 && HexDigit(text[i + 2]) >= 0) {
            out += static_cast<char>(HexDigit(text[i + 1]) * 16 + HexDigit(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// Where the password stands in a URL: the span after user: in the
// authority, and each password=… of the query.
struct Span {
    std::size_t at;
    std::size_t size;
};

std::vector<Span> PasswordSpans(const std::string& url)
{
    std::vector<Span> spans;
    const auto scheme = url.find("://");
    if (scheme == std::string::npos)
        return spans;
    const std::size_t start = scheme + 3;
    const std::size_t end = std::min(url.find('/', start), url.find('?', start));
    const std::string authority = url.substr(start, end == std::string::npos ? std::string::npos : end - start);
    // The last @ ends the user part, so a password with an unescaped @ is covered whole; the first
    // colon ends the user name. In "db:5432" there is no @, and the colon belongs to the port.
    if (const auto at = authority.rfind('@'); at != std::string::npos) {
        if (const auto colon = authority.find(':'); colon != std::string::npos && colon < at)
            spans.push_back({start + colon + 1, at - colon - 1});
    }
    if (const auto query = url.find('?', start); query != std::string::npos) {
        std::size_t field = query + 1;
        while (field <= url.size()) {
            const auto next = std::min(url.find('&', field), url.size());
            const auto equals = url.find('=', field);
            // An = beyond `next` belongs to a later field. The key is decoded and lowered first,
            // so "pass%77ord=" and "PASSWORD=" are found too.
            if (equals != std::string::npos && equals < next &&
                Lower(PercentDecoded(url.substr(field, equals - field))) == "password")
                spans.push_back({equals + 1, next - equals - 1});
            field = next + 1;
        }
    }
    return spans;
}

enum class Ready { Yes, Late, Broken };

// Waits until the socket can be read (or written) or the deadline passes.
Ready WaitFor(int socket, bool write, Clock::time_point deadline)
{
    for (;;) {
        // Rounded up, so that a remaining 0.3 ms waits 1 ms instead of counting as late. It is
        // computed anew on each round, so an interrupted wait does not stretch the deadline.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            return Ready::Late;
        const int wait = static_cast<int>(std::min<long long>(left, INT_MAX));
#ifdef _WIN32
        WSAPOLLFD entry{static_cast<SOCKET>(socket), static_cast<SHORT>(write ? POLLOUT : POLLIN), 0};
        const int ready = ::WSAPoll(&entry, 1, wait);
#else
        pollfd entry{socket, static_cast<short>(write ? POLLIN | POLLOUT : POLLIN), 0};
        const int ready = ::poll(&entry, 1, wait);
#endif
        // An error or hang-up on the socket also counts as ready; the libpq call that follows
        // reports it.
        if (ready > 0)
            return Ready::Yes;
        if (ready < 0 && errno != EINTR)
            return Ready::Broken;
    }
}

bool IsError(const PostgresClient& pq, PGresult* result)
{
    const ExecStatusType status = pq.resultStatus(result);
    return status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK && status != PGRES_EMPTY_QUERY;
}

// Sends one request and gathers its results until the server is done. The
// first failed result is kept, else the last.
Ready Exchange(const PostgresClient& pq, PGconn* conn, const std::function<int()>& send, Clock::time_point deadline,
               PGresult*& kept)
{
    kept = nullptr;
    if (send() == 0)
        return Ready::Broken;
    // In non-blocking mode a request may leave in parts: flush returns 1 while data is left, 0
    // when done and -1 on failure. Input is read in between, because a server busy sending may not
    // read until we do.
    for (int left = pq.flush(conn); left != 0; left = pq.flush(conn)) {
        if (left < 0)
            return Ready::Broken;
        if (const Ready ready = WaitFor(pq.socket(conn), true, deadline); ready != Ready::Yes)
            return ready;
        if (pq.consumeInput(conn) == 0)
            return Ready::Broken;
    }
    for (;;) {
        while (pq.isBusy(conn) == 0) {
            PGresult* result = pq.getResult(conn);
            // A null result ends the request, and the connection takes no new one before it is
            // reached, so the loop goes on after a failed result. An end with no result at all
            // counts as broken.
            if (result == nullptr)
                return kept != nullptr ? Ready::Yes : Ready::Broken;
            // Results OK, error, OK leave the error in `kept`; OK, OK leave the second. The caller
            // must clear `kept`, also when the wait ends Late or Broken part way.
            if (kept != nullptr && IsError(pq, kept)) {
                pq.clear(result);
            } else {
                pq.clear(kept);
                kept = result;
            }
        }
        if (const Ready ready = WaitFor(pq.socket(conn), false, deadline); ready != Ready::Yes)
            return ready;
        if (pq.consumeInput(conn) == 0)
            return Ready::Broken;
    }
}

// 5000 ms reads "5 s", 2500 ms reads "2.5 s".
std::string Seconds(std::chrono::milliseconds span)
{
    return span.count() % 1000 == 0 ? fmt::format("{} s", span.count() / 1000)
                                     : fmt::format("{:.1f} s", static_cast<double>(span.count()) / 1000.0);
}

} // namespace

// The server's lock and statement limits are shorter than the client's, so a blocked statement can
// come back as an SQL error before the client gives up the connection. A call of 9000 ms gives
// 3000 ms for a lock and 6000 ms for a statement.
ServerTimeouts ServerTimeouts::Within(std::chrono::milliseconds call)
{
    ServerTimeouts timeouts;
    timeouts.call = call;
    timeouts.connect = call;
    // At least 1 ms, since PostgreSQL reads 0 as no limit: a call of 2 ms would give 2 / 3 = 0.
    timeouts.lock = std::max(std::chrono::milliseconds(1), call / 3);
    timeouts.statement = std::max(std::chrono::milliseconds(1), call * 2 / 3);
    timeouts.idleInTransaction = call;
    return timeouts;
}

// Replaces the spans, then has Scrubbed remove the same password where it recurs elsewhere in the
// URL. An empty password shows as *** too, since replace inserts at a span of size 0.
std::string PostgresConnection::Redacted(const std::string& url)
{
    std::string shown = url;
    auto spans = PasswordSpans(url);
    // From the end, so that the earlier spans stay where they are.
    std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.at > b.at; });
    for (const Span& span : spans)
        shown.replace(span.at, span.size, "***");
    return Scrubbed(url, shown);
}

std::string PostgresConnection::Scrubbed(const std::string& url, std::string text)
{
    // libpq quotes parts of the URL in its own messages (a bad %-escape, an
    // unknown option): the password is hidden in every form it may take.
    std::vector<std::string> secrets;
    for (const Span& span : PasswordSpans(url)) {
        // An empty password would match at every position of the text.
        if (span.size == 0)
            continue;
        const std::string raw = url.substr(span.at, span.size);
        secrets.push_back(raw);
        secrets.push_back(PercentDecoded(raw));
    }
    // Longest first: if "ab" went before "abc", the text "abc" would become "***c".
    std::sort(secrets.begin(), secrets.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
    for (const auto& secret : secrets) {
        if (secret.empty())
            continue;
        // Resuming after the three asterisks keeps a password such as "*" from matching its own
        // replacement forever.
        for (auto at = text.find(secret); at != std::string::npos; at = text.find(secret, at + 3))
            text.replace(at, secret.size(), "***");
    }
    return text;
}

// Returns a session ready for Execute, owned by the caller, or null with `error` set and the
// handle released. The handshake goes step by step through connectPoll, so the deadline bounds the
// waits on the socket; the session settings then get a time limit of their own.
pg_conn* PostgresConnection::Connect(const PostgresClient& pq, const std::string& url,
                                     const ServerTimeouts& timeouts, std::string& error)
{
    const auto deadline = Clock::now() + timeouts.connect;
    // libpq knows the scheme in lower case only; in any other case it would
    // take the whole URL for a database name, and quote it back.
    std::string spelled = url;
    const auto scheme = spelled.find("://");
    if (scheme != std::string::npos)
        spelled.replace(0, scheme, Lower(spelled.substr(0, scheme)));
    // Our defaults come before the URL, so that anything the URL names wins.
    const std::string connectTimeout =
        std::to_string(std::max<long long>(2, std::chrono::ceil<std::chrono::seconds>(timeouts.connect).count()));
    const char* keywords[] = {"connect_timeout", "keepalives", "keepalives_idle", "keepalives_interval",
                              "keepalives_count", "application_name", "dbname", nullptr};
    const char* values[] = {connectTimeout.c_str(), "1", "10", "5", "3", "velm", spelled.c_str(), nullptr};
    // The 1 has libpq expand dbname as a connection string, which is what lets a whole URL stand
    // there.
    PGconn* conn = pq.connectStartParams(keywords, values, 1);
    const auto failed = [&](const std::string& cause) -> pg_conn* {
        error = fmt::format("cannot reach the database {}: {}", Redacted(url), Scrubbed(url, cause));
        pq.finish(conn);
        return nullptr;
    };
    if (conn == nullptr)
        return failed("out of memory");
    if (pq.status(conn) == CONNECTION_BAD)
        return failed(FirstLine(pq.errorMessage(conn)));
    // libpq expects the first wait to be for writing, before connectPoll is called at all. The
    // socket is fetched anew on each round, since libpq may open another one when it tries a
    // further address.
    for (PostgresPollingStatusType state = PGRES_POLLING_WRITING; state != PGRES_POLLING_OK;) {
        if (state == PGRES_POLLING_FAILED)
            return failed(FirstLine(pq.errorMessage(conn)));
        const Ready ready = WaitFor(pq.socket(conn), state == PGRES_POLLING_WRITING, deadline);
        if (ready == Ready::Late)
            return failed("no answer within " + Seconds(timeouts.connect));
        if (ready == Ready::Broken)
            return failed(FirstLine(pq.errorMessage(conn)));
        state = pq.connectPoll(conn);
    }
    // From here on sends do not block, which is why Exchange has to flush by itself.
    pq.setNonblocking(conn, 1);
    // The server's notices ("terminating connection due to immediate
    // shutdown") would land on stderr between velm's own lines; a lost
    // connection is reported by the failing statement.
    pq.setNoticeProcessor(conn, [](void*, const char*) {}, nullptr);
    // A station that holds a lock gives a clear failure, never a hang; a
    // transaction left open is ended by the server.
    const std::string settings = fmt::format(
        "SET lock_timeout = {}; SET statement_timeout = {}; SET idle_in_transaction_session_timeout = {}; "
        "SET client_min_messages = warning;",
        timeouts.lock.count(), timeouts.statement.count(), timeouts.idleInTransaction.count());
    PGresult* result = nullptr;
    // The four SETs travel as one query string and give a result each; Exchange keeps the first
    // failed one, so a single check covers them all.
    const Ready ready = Exchange(
        pq, conn, [&] { return pq.sendQuery(conn, settings.c_str()); }, Clock::now() + timeouts.call, result);
    const Result kept{pq, result};
    if (ready != Ready::Yes || IsError(pq, result)) {
        error = fmt::format("cannot use the database {}: {}", Redacted(url),
                            ready == Ready::Late ? "no answer within " + Seconds(timeouts.call)
                                                 : Scrubbed(url, FirstLine(pq.errorMessage(conn))));
        pq.finish(conn);
        return nullptr;
    }
    return conn;
}

std::unique_ptr<PostgresConnection> PostgresConnection::Open(const std::string& url, const ServerTimeouts& timeouts,
                                                             std::string& error)
{
    const PostgresClient* pq = PostgresClient::Load(error);
    if (pq == nullptr)
        return nullptr;
    pg_conn* conn = Connect(*pq, url, timeouts, error);
    if (conn == nullptr)
        return nullptr;
    return std::unique_ptr<PostgresConnection>(new PostgresConnection(*pq, conn, url, timeouts));
}

PostgresConnection::~PostgresConnection() { Drop(); }

void PostgresConnection::Drop()
{
    if (conn_ != nullptr)
        pq_.finish(conn_);
    conn_ = nullptr;
    prepared_.clear(); // they lived in that session
}

// Runs one request under the call's time limit. True means the server answered, perhaps with an
// SQL error: the caller must test `result` with IsError and clear it. False means the connection
// is lost, with `failure_` set to Gone and nothing left to clear.
bool PostgresConnection::Call(const std::function<int()>& send, pg_result*& result, std::string& error)
{
    result = nullptr;
    if (conn_ == nullptr) {
        failure_ = SqlFailure::Gone;
        error = fmt::format("lost the database {}", Redacted(url_));
        return false;
    }
    const Ready ready = Exchange(pq_, conn_, send, Clock::now() + timeouts_.call, result);
    if (ready == Ready::Yes)
        return true;
    failure_ = SqlFailure::Gone;
    if (ready == Ready::Late) {
        // A server that stopped answering: the connection is given up, so
        // that nothing waits on it again.
        error = fmt::format("lost the database {}: no answer within {}", Redacted(url_), Seconds(timeouts_.call));
        pq_.clear(result);
        result = nullptr;
        Drop();
        return false;
    }
    error = fmt::format("lost the database {}: {}", Redacted(url_), Scrubbed(url_, FirstLine(pq_.errorMessage(conn_))));
    pq_.clear(result);
    result = nullptr;
    return false;
}

bool PostgresConnection::Fail(pg_result* result, std::string& error)
{
    const char* state = result != nullptr ? pq_.resultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
    // Of the codes tested below, 23505 is a unique violation, 55P03 a lock not obtained, 57014 a
    // cancelled statement (as by statement_timeout), 40P01 a deadlock and 40001 a serialisation
    // failure. Class 08 is connection trouble; 57P codes are sessions the server ended or refused.
    const std::string code = state != nullptr ? state : "";
    // An error that libpq made itself carries no SQLSTATE: the connection
    // broke ("server closed the connection unexpectedly").
    if (pq_.status(conn_) != CONNECTION_OK || code.empty())
        failure_ = SqlFailure::Gone;
    else if (code == "23505")
        failure_ = SqlFailure::Unique;
    else if (code == "55P03" || code == "57014" || code == "40P01" || code == "40001")
        failure_ = SqlFailure::Busy;
    else if (code.rfind("08", 0) == 0 || code.rfind("57P", 0) == 0)
        failure_ = SqlFailure::Gone;
    else
        failure_ = SqlFailure::Other;
    const char* message = result != nullptr ? pq_.resultErrorMessage(result) : nullptr;
    error = Scrubbed(url_, FirstLine(message != nullptr && *message != '\0' ? message : pq_.errorMessage(conn_)));
    if (failure_ == SqlFailure::Gone)
        error = fmt::format("lost the database {}: {}", Redacted(url_), error);
    return false;
}

// Prepares `sql` on its first use in this session, then runs it with the parameters as text.
// `rows` may be null when no output is wanted; otherwise new rows are appended to what it holds.
bool PostgresConnection::Execute(std::string_view sql, const std::vector<SqlText>& params, std::vector<SqlRow>* rows,
                                 std::string& error)
{
    failure_ = SqlFailure::None;
    // These point into `params`, which outlives the call. A parameter without a value becomes a
    // null pointer, which libpq sends as SQL NULL.
    std::vector<const char*> values;
    values.reserve(params.size());
    for (const auto& param : params)
        values.push_back(param ? param->c_str() : nullptr);
    // The store's statements run for every board: each is parsed and planned
    // once per connection, and a board's run then costs one round trip each.
    auto found = prepared_.find(sql);
    if (found == prepared_.end()) {
        // Names follow the size of the map: velm_1, velm_2 and so on. A failed preparation adds no
        // entry, so its name is used again.
        const std::string name = fmt::format("velm_{}", prepared_.size() + 1);
        const std::string text = Numbered(sql);
        pg_result* made = nullptr;
        if (!Call([&] { return pq_.sendPrepare(conn_, name.c_str(), text.c_str(), 0, nullptr); }, made, error))
            return false;
        const Result kept{pq_, made};
        if (IsError(pq_, made))
            return Fail(made, error);
        found = prepared_.emplace(std::string(sql), name).first;
    }
    const std::string& name = found->second;
    pg_result* handle = nullptr;
    if (!Call([&] {
            return pq_.sendQueryPrepared(conn_, name.c_str(), static_cast<int>(values.size()), values.data(), nullptr,
                                         nullptr, 0);
        },
              handle, error))
        return false;
    const Result result{pq_, handle};
    if (IsError(pq_, handle))
        return Fail(handle, error);
    if (rows != nullptr) {
        const int count = pq_.ntuples(handle);
        const int columns = pq_.nfields(handle);
        for (int r = 0; r < count; ++r) {
            SqlRow row;
            // getvalue gives an empty string for NULL as well, so getisnull must tell the two
            // apart.
            for (int c = 0; c < columns; ++c)
                row.emplace_back(pq_.getisnull(handle, r, c) != 0 ? SqlText() : SqlText(pq_.getvalue(handle, r, c)));
            rows->push_back(std::move(row));
        }
    }
    return true;
}

bool PostgresConnection::BeginWrite(std::string& error) { return Execute("BEGIN", {}, nullptr, error); }

// Sent as it stands: several statements may share the text, there are no parameters, and question
// marks are not renumbered. Returned rows are dropped, and the first failed statement decides the
// outcome.
bool PostgresConnection::ExecuteScript(std::string_view sql, std::string& error)
{
    failure_ = SqlFailure::None;
    const std::string text(sql);
    pg_result* handle = nullptr;
    if (!Call([&] { return pq_.sendQuery(conn_, text.c_str()); }, handle, error))
        return false;
    const Result result{pq_, handle};
    if (IsError(pq_, handle))
        return Fail(handle, error);
    return true;
}

// Connects before dropping, so a failure leaves the old handle and its prepared statements as they
// were. After success the map is empty, and Execute prepares statements again as they are used.
bool PostgresConnection::Reconnect(std::string& error)
{
    pg_conn* conn = Connect(pq_, url_, timeouts_, error);
    if (conn == nullptr)
        return false;
    Drop();
    conn_ = conn;
    return true;
}

} // namespace velm::store

#endif // VELM_HAVE_POSTGRESQL
