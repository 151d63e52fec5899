// SPDX-License-Identifier: Apache-2.0
#include "store/LineStore.h"

#include "platform/PathText.h"
#include "store/PostgresConnection.h"
#include "store/SqliteConnection.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <random>
#include <system_error>

namespace velm::store {
namespace {

// The same schema on both engines. A live value (any but void) is bound to
// one chip; a scrapped board's voided value keeps its row.
constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS serial_pools (
    name TEXT PRIMARY KEY,
    address BIGINT NOT NULL,
    length INTEGER NOT NULL,
    encoding TEXT NOT NULL,
    start_value BIGINT NOT NULL,
    step BIGINT NOT NULL,
    end_value BIGINT NOT NULL,
    next_value BIGINT NOT NULL,
    format TEXT NOT NULL,
    crc32 INTEGER NOT NULL,
    values_path TEXT NOT NULL,
    values_sha256 TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS serial_values (
    pool TEXT NOT NULL REFERENCES serial_pools (name),
    value BIGINT NOT NULL,
    chip_uid TEXT NOT NULL,
    job_id TEXT NOT NULL UNIQUE,
    station TEXT NOT NULL,
    status TEXT NOT NULL,
    reason TEXT NOT NULL,
    reserved_at TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    PRIMARY KEY (pool, value)
);
CREATE UNIQUE INDEX IF NOT EXISTS serial_values_live_chip ON serial_values (pool, chip_uid) WHERE status <> 'void';
CREATE TABLE IF NOT EXISTS board_records (
    time TEXT NOT NULL,
    station TEXT NOT NULL,
    port TEXT NOT NULL,
    model TEXT NOT NULL,
    uid TEXT NOT NULL,
    image_sha256 TEXT NOT NULL,
    patched_sha256 TEXT NOT NULL,
    pool TEXT NOT NULL,
    value BIGINT NOT NULL,
    code INTEGER NOT NULL,
    result TEXT NOT NULL,
    seconds DOUBLE PRECISION NOT NULL
);
)sql";

// The job id a board's record row was written by, so that writing the same
// board again (a retried commit, a journal replayed twice) adds no second
// row. Rows written before it was kept have none.
constexpr const char* kRecordJobIndex =
    "CREATE UNIQUE INDEX IF NOT EXISTS board_records_job ON board_records (job_id)";

// Columns added since the tables were first made, in the order they came;
// a database made before gains them. The last one tells whether all are
// there.
struct AddedColumn {
    const char* table;
    const char* column;
    const char* declaration;
};
constexpr AddedColumn kAddedColumns[] = {
    {"serial_pools", "models", "TEXT NOT NULL DEFAULT ''"},
    {"serial_pools", "retired", "INTEGER NOT NULL DEFAULT 0"},
    {"serial_values", "voided_by", "TEXT NOT NULL DEFAULT ''"},
    {"serial_values", "voided_at", "TEXT NOT NULL DEFAULT ''"},
};

// The pool's counter after handing out its next value. Once the last value
// is out the counter becomes -1 (values are never negative): counting past
// the end could overflow 64 bits at the top of the range, where SQLite would
// turn the counter into a float and PostgreSQL refuse it.
constexpr const char* kAdvanceSqlite =
    "UPDATE serial_pools SET next_value = CASE WHEN end_value - next_value < step THEN -1 ELSE next_value + step END "
    "WHERE name = ?";

// One round trip to the server per reservation: the chip's own value (back
// to reserved, as it is about to be erased), or the value this job id took,
// or the pool's next bound to the chip and the job, committed as one
// statement, with the value's new version. The pool's row stays locked until that commit, so stations
// take turns and the values stay contiguous; a refused insert rolls the
// counter back with it. The value taken is the counter before the update:
// the one before the new counter, or the pool's last value once it is out.
constexpr const char* kServerReserve = R"sql(
WITH own AS (
    UPDATE serial_values SET status = 'reserved', updated_at = $5::text, version = version + 1
    WHERE pool = $1::text AND chip_uid = $2::text AND status <> 'void'
    RETURNING value, version
), job AS (
    SELECT value, pool, chip_uid, version FROM serial_values WHERE job_id = $3::text
), taken AS (
    UPDATE serial_pools
    SET next_value = CASE WHEN end_value - next_value < step THEN -1 ELSE next_value + step END
    WHERE name = $1::text AND next_value >= 0 AND next_value <= end_value AND retired = 0
      AND NOT EXISTS (SELECT 1 FROM own) AND NOT EXISTS (SELECT 1 FROM job)
    RETURNING CASE WHEN next_value = -1 THEN end_value - (end_value - start_value) % step
                   ELSE next_value - step END AS value
), added AS (
    INSERT INTO serial_values (pool, value, chip_uid, job_id, station, status, reason, reserved_at, updated_at,
                               version)
    SELECT $1::text, value, $2::text, $3::text, $4::text, 'reserved', '', $5::text, $5::text, 1 FROM taken
    RETURNING value, version
)
SELECT (SELECT value FROM own), (SELECT value FROM job), (SELECT pool FROM job), (SELECT chip_uid FROM job),
       (SELECT value FROM added), (SELECT end_value - (end_value - start_value) % step FROM serial_pools
                                   WHERE name = $1::text),
       (SELECT retired FROM serial_pools WHERE name = $1::text),
       COALESCE((SELECT version FROM own), (SELECT version FROM job), (SELECT version FROM added))
)sql";

// The final mark and the board's record as one statement (one round trip,
// one commit). The mark applies only to the chip that holds the value, under
// the version its reservation took.
constexpr const char* kServerFinish = R"sql(
WITH marked AS (
    UPDATE serial_values SET status = $1::text, updated_at = $2::text
    WHERE pool = $3::text AND value = $4::bigint AND status <> 'void'
      AND chip_uid = $8::text AND version = $15::bigint
    RETURNING value
)
INSERT INTO board_records (time, station, port, model, uid, image_sha256, patched_sha256, pool, value, code, result,
                           seconds, job_id)
VALUES ($2::text, $5::text, $6::text, $7::text, $8::text, $9::text, $10::text, $3::text, $4::bigint, $11::integer,
        $12::text, $13::double precision, $14::text)
ON CONFLICT (job_id) DO NOTHING
)sql";

constexpr const char* kMarkValue = "UPDATE serial_values SET status = ?1, updated_at = ?2 "
                                   "WHERE pool = ?3 AND value = ?4 AND status <> 'void' AND chip_uid = ?5 "
                                   "AND version = ?6";
constexpr const char* kAddRecord = "INSERT INTO board_records (time, station, port, model, uid, image_sha256, "
                                   "patched_sha256, pool, value, code, result, seconds, job_id) "
                                   "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT (job_id) DO NOTHING";

constexpr const char* kPoolColumns = "name, address, length, encoding, start_value, step, end_value, next_value, "
                                     "format, crc32, values_path, values_sha256, models, retired";

std::string Text(const SqlText& field) { return field.value_or(""); }

// `last`: the pool's last value, which need not be its end.
std::string ExhaustedText(const std::string& pool, const SqlText& last, const SqlText& retired)
{
    if (!last)
        return fmt::format("there is no pool {}", pool);
    if (retired && *retired != "0")
        return fmt::format("pool {} is retired: it hands out no new values", pool);
    return fmt::format("pool {} is exhausted (its last value {} is taken)", pool, Text(last));
}

std::int64_t Number(const SqlText& field)
{
    return field ? std::strtoll(field->c_str(), nullptr, 10) : 0;
}

PoolDefinition PoolOf(const SqlRow& row)
{
    PoolDefinition pool;
    pool.name = Text(row.at(0));
    pool.address = static_cast<std::uint32_t>(Number(row.at(1)));
    pool.length = static_cast<std::uint32_t>(Number(row.at(2)));
    pool.encoding = Text(row.at(3));
    pool.start = Number(row.at(4));
    pool.step = Number(row.at(5));
    pool.end = Number(row.at(6));
    pool.next = Number(row.at(7));
    pool.format = Text(row.at(8));
    pool.crc32 = Number(row.at(9)) != 0;
    pool.valuesPath = Text(row.at(10));
    pool.valuesSha256 = Text(row.at(11));
    pool.models = Text(row.at(12));
    pool.retired = Number(row.at(13)) != 0;
    return pool;
}

// Each reservation moves its value to a new version, taken from the database
// and never from a station's clock: marks are ordered by it.
constexpr const char* kTakeVersion = "UPDATE serial_values SET version = version + 1 "
                                     "WHERE pool = ? AND value = ? AND chip_uid = ? RETURNING version";

// One row: the database's identity, made by whichever station comes first.
constexpr const char* kIdentitySchema =
    "CREATE TABLE IF NOT EXISTS line_identity (one INTEGER PRIMARY KEY CHECK (one = 1), id TEXT NOT NULL)";

std::string Lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Whether `text` reads as libpq's "host=… dbname=…" form: a word of its
// keywords followed by '='.
bool IsKeywordString(const std::string& text)
{
    static constexpr const char* kKeywords[] = {"host",     "hostaddr", "port",    "dbname",          "user",
                                                "password", "passfile", "service", "connect_timeout", "sslmode",
                                                "options",  "application_name"};
    std::size_t at = 0;
    while (at < text.size()) {
        while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at])) != 0)
            ++at;
        std::size_t end = at;
        while (end < text.size() && std::isspace(static_cast<unsigned char>(text[end])) == 0)
            ++end;
        const std::string word = Lower(text.substr(at, end - at));
        if (const auto equals = word.find('='); equals != std::string::npos) {
            std::string key = word.substr(0, equals);
            for (const char* keyword : kKeywords)
                if (key == keyword)
                    return true;
        }
        at = end;
    }
    return false;
}

std::chrono::milliseconds CallTimeout()
{
    // VELM_DB_TIMEOUT: seconds a station waits for the database on any one
    // call before it gives the database up as lost.
    if (const char* text = std::getenv("VELM_DB_TIMEOUT"); text != nullptr && *text != '\0') {
        char* end = nullptr;
        const double seconds = std::strtod(text, &end);
        if (end != text && *end == '\0' && seconds > 0 && seconds <= 3600)
            return std::chrono::milliseconds(static_cast<long long>(seconds * 1000));
    }
    return std::chrono::milliseconds(0);
}

} // namespace

bool LineStore::IsServerUrl(const std::string& url)
{
    const std::string scheme = Lower(url.substr(0, url.find("://") == std::string::npos ? 0 : url.find("://") + 3));
    return scheme == "postgresql://" || scheme == "postgres://";
}

std::string LineStore::Shown(const std::string& url)
{
#if VELM_HAVE_POSTGRESQL
    if (IsServerUrl(url))
        return PostgresConnection::Redacted(url);
#endif
    if (IsServerUrl(url) || IsKeywordString(url))
        return "(a server; its URL is not shown)";
    return url;
}

std::filesystem::path LineStore::DefaultPath()
{
#ifdef _WIN32
    if (const wchar_t* local = _wgetenv(L"LOCALAPPDATA"); local != nullptr && *local != L'\0')
        return std::filesystem::path(local) / "velm" / "line.sqlite";
    return std::filesystem::path("velm-line.sqlite");
#else
    if (const char* data = std::getenv("XDG_DATA_HOME"); data != nullptr && *data == '/')
        return std::filesystem::path(data) / "velm" / "line.sqlite";
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0')
        return std::filesystem::path(home) / ".local" / "share" / "velm" / "line.sqlite";
    return std::filesystem::path("velm-line.sqlite");
#endif
}

std::unique_ptr<LineStore> LineStore::Open(const std::string& url, std::string& error, [[maybe_unused]] bool create)
{
    std::unique_ptr<SqlConnection> connection;
    const std::chrono::milliseconds timeout = CallTimeout();
    if (!IsServerUrl(url) && IsKeywordString(url)) {
        error = "--db takes a postgresql:// URL or the path of an SQLite file, not a list of keywords such as "
                "host=… dbname=…";
        return nullptr;
    }
    if (IsServerUrl(url)) {
#if VELM_HAVE_POSTGRESQL
        connection =
            PostgresConnection::Open(url, timeout.count() > 0 ? ServerTimeouts::Within(timeout) : ServerTimeouts{}, error);
#else
        error = "--db postgresql:// needs the Linux build of velm; this one has the SQLite line database only";
        return nullptr;
#endif
    } else {
#if !VELM_HAVE_SQLITE
        error = "the line database needs the Linux build of velm";
        return nullptr;
#else
        std::filesystem::path path = url.empty() ? DefaultPath() : PathFromUtf8(url);
        // A mistyped path must not become a new, empty line database.
        std::error_code missing;
        if (!create && !std::filesystem::exists(path, missing)) {
            error = fmt::format("there is no line database {} (velm serial pool add makes one)", Utf8Of(path));
            return nullptr;
        }
        if (create && url.empty() && path.has_parent_path()) {
            std::error_code ec;
            std::filesystem::create_directories(path.parent_path(), ec);
        }
        connection = SqliteConnection::Open(path, timeout.count() > 0 ? timeout : std::chrono::milliseconds(10000), error);
#endif
    }
    if (!connection)
        return nullptr;
    auto store = std::make_unique<LineStore>(std::move(connection));
    if (!store->CreateSchema(error) || !store->ReadIdentity(error))
        return nullptr;
    store->shown_ = Shown(url.empty() ? Utf8Of(DefaultPath()) : url);
    return store;
}

LineStore::LineStore(std::unique_ptr<SqlConnection> connection)
    : connection_(std::move(connection)), server_(std::string(connection_->EngineName()) == "PostgreSQL")
{
}

void LineStore::Rollback()
{
    std::string ignored;
    connection_->Execute("ROLLBACK", {}, nullptr, ignored);
}

namespace {
// Whether the last call of this thread on a store failed because the
// database went away: boards on several threads share one store.
struct LastLoss {
    const LineStore* store = nullptr;
    bool lost = false;
    SqlFailure failure = SqlFailure::None;
};
thread_local LastLoss lastLoss;
} // namespace

bool LineStore::LastFailureWasLoss() const { return lastLoss.store == this && lastLoss.lost; }

SqlFailure LineStore::LastFailureKind() const
{
    return lastLoss.store == this ? lastLoss.failure : SqlFailure::None;
}

void LineStore::NoteFailure()
{
    const SqlFailure failure = connection_->LastFailure();
    lastLoss = {this, failure == SqlFailure::Gone, failure};
}

bool LineStore::AddRecordJobColumn(std::string& cause)
{
    // A database made before records kept their job id gains the column.
    if (server_)
        return connection_->ExecuteScript("ALTER TABLE board_records ADD COLUMN IF NOT EXISTS job_id TEXT", cause);
    std::vector<SqlRow> rows;
    if (!connection_->Execute("SELECT name FROM pragma_table_info('board_records') WHERE name = 'job_id'", {}, &rows,
                              cause))
        return false;
    return !rows.empty() || connection_->ExecuteScript("ALTER TABLE board_records ADD COLUMN job_id TEXT", cause);
}

bool LineStore::CreateSchema(std::string& error)
{
    const std::lock_guard lock(mutex_);
    std::string cause;
    // The records' job index is made last: once it is there, so is the
    // rest, and a station's start costs one read instead of a write
    // transaction whose DDL would lock the tables other stations write.
    std::vector<SqlRow> rows;
    const bool made = connection_->Execute(
        server_ ? "SELECT 1 FROM pg_indexes WHERE schemaname = current_schema() AND indexname = 'board_records_job'"
                : "SELECT 1 FROM sqlite_master WHERE type = 'index' AND name = 'board_records_job'",
        {}, &rows, cause);
    if (made && !rows.empty())
        return AddColumns(error);
    bool ok = connection_->BeginWrite(cause);
    // Stations that start together would otherwise race on the catalog.
    if (ok && server_)
        ok = connection_->Execute("SELECT pg_advisory_xact_lock(7432001)", {}, nullptr, cause);
    ok = ok && connection_->ExecuteScript(kSchema, cause) && AddRecordJobColumn(cause) &&
         connection_->ExecuteScript(kRecordJobIndex, cause) && connection_->Execute("COMMIT", {}, nullptr, cause);
    if (!ok) {
        Rollback();
        error = "cannot make the tables of the line database: " + cause;
        return false;
    }
    return AddColumns(error);
}

bool LineStore::HasColumn(const char* table, const char* column, bool& has, std::string& cause)
{
    std::vector<SqlRow> rows;
    const bool ok = server_ ? connection_->Execute("SELECT 1 FROM information_schema.columns WHERE table_schema = "
                                                   "current_schema() AND table_name = ? AND column_name = ?",
                                                   {table, column}, &rows, cause)
                            : connection_->Execute("SELECT 1 FROM pragma_table_info(?) WHERE name = ?",
                                                   {table, column}, &rows, cause);
    has = !rows.empty();
    return ok;
}

bool LineStore::AddColumns(std::string& error)
{
    std::string cause;
    const AddedColumn& last = kAddedColumns[std::size(kAddedColumns) - 1];
    bool has = false;
    if (!HasColumn(last.table, last.column, has, cause)) {
        error = "cannot read the tables of the line database: " + cause;
        return false;
    }
    if (has)
        return true;
    bool ok = connection_->BeginWrite(cause);
    // Stations that start together would otherwise race on the catalog.
    if (ok && server_)
        ok = connection_->Execute("SELECT pg_advisory_xact_lock(7432002)", {}, nullptr, cause);
    for (const AddedColumn& added : kAddedColumns) {
        if (!ok)
            break;
        ok = HasColumn(added.table, added.column, has, cause) &&
             (has || connection_->ExecuteScript(
                         fmt::format("ALTER TABLE {} ADD COLUMN {} {}", added.table, added.column, added.declaration),
                         cause));
    }
    ok = ok && connection_->Execute("COMMIT", {}, nullptr, cause);
    if (!ok) {
        Rollback();
        error = "cannot add the new columns of the line database: " + cause;
    }
    return ok;
}

bool LineStore::ReadIdentity(std::string& error)
{
    const std::lock_guard lock(mutex_);
    std::string cause;
    std::vector<SqlRow> rows;
    // A database that has its identity has the version column too: they are
    // made in one transaction.
    if (connection_->Execute("SELECT id FROM line_identity", {}, &rows, cause) && !rows.empty() && rows.front().at(0)) {
        identity_ = *rows.front().at(0);
        return true;
    }
    if (connection_->LastFailure() == SqlFailure::Gone) {
        error = cause;
        return false;
    }
    std::random_device random;
    const std::string made = fmt::format("{:08x}{:08x}{:08x}{:08x}", random(), random(), random(), random());
    rows.clear();
    bool ok = connection_->BeginWrite(cause);
    if (ok && server_)
        ok = connection_->Execute("SELECT pg_advisory_xact_lock(7432001)", {}, nullptr, cause);
    ok = ok && connection_->ExecuteScript(kIdentitySchema, cause);
    if (ok && server_) {
        ok = connection_->ExecuteScript(
            "ALTER TABLE serial_values ADD COLUMN IF NOT EXISTS version BIGINT NOT NULL DEFAULT 0", cause);
    } else if (ok) {
        std::vector<SqlRow> columns;
        ok = connection_->Execute("SELECT name FROM pragma_table_info('serial_values') WHERE name = 'version'", {},
                                  &columns, cause) &&
             (!columns.empty() ||
              connection_->ExecuteScript("ALTER TABLE serial_values ADD COLUMN version BIGINT NOT NULL DEFAULT 0",
                                         cause));
    }
    ok = ok &&
         connection_->Execute("INSERT INTO line_identity (one, id) VALUES (1, ?) ON CONFLICT (one) DO NOTHING", {made},
                              nullptr, cause) &&
         connection_->Execute("SELECT id FROM line_identity", {}, &rows, cause) &&
         connection_->Execute("COMMIT", {}, nullptr, cause);
    if (!ok || rows.empty() || !rows.front().at(0)) {
        Rollback();
        error = "cannot make the tables of the line database: " + cause;
        return false;
    }
    identity_ = *rows.front().at(0);
    return true;
}

bool LineStore::AddPool(const PoolDefinition& pool, std::string& error)
{
    const std::lock_guard lock(mutex_);
    std::string cause;
    const bool ok = connection_->Execute(
        fmt::format("INSERT INTO serial_pools ({}) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)", kPoolColumns),
        {pool.name, std::to_string(pool.address), std::to_string(pool.length), pool.encoding,
         std::to_string(pool.start), std::to_string(pool.step), std::to_string(pool.end), std::to_string(pool.start),
         pool.format, pool.crc32 ? "1" : "0", pool.valuesPath, pool.valuesSha256, pool.models, "0"},
        nullptr, cause);
    if (!ok) {
        NoteFailure();
        error = connection_->LastFailure() == SqlFailure::Unique ? fmt::format("pool {} exists already", pool.name)
                                                                 : cause;
    }
    return ok;
}

std::optional<PoolDefinition> LineStore::FindPool(const std::string& name, std::string& error)
{
    const std::lock_guard lock(mutex_);
    std::vector<SqlRow> rows;
    if (!connection_->Execute(fmt::format("SELECT {} FROM serial_pools WHERE name = ?", kPoolColumns), {name}, &rows,
                              error)) {
        NoteFailure();
        return std::nullopt;
    }
    error.clear();
    if (rows.empty())
        return std::nullopt;
    return PoolOf(rows.front());
}

bool LineStore::ListPools(std::vector<PoolDefinition>& pools, std::string& error)
{
    const std::lock_guard lock(mutex_);
    std::vector<SqlRow> rows;
    if (!connection_->Execute(fmt::format("SELECT {} FROM serial_pools ORDER BY name", kPoolColumns), {}, &rows,
                              error)) {
        NoteFailure();
        return false;
    }
    for (const auto& row : rows)
        pools.push_back(PoolOf(row));
    return true;
}

// One board's call, run by whichever thread commits for the boards that
// wait at that moment.
struct LineStore::Work {
    bool finish = false;
    // Reserve's
    std::string pool, chipUid, jobId, station, now;
    // Several pools for one board: reserved in one transaction, all or none.
    std::vector<std::string> pools, jobIds;
    std::vector<Reservation> reservations;
    bool refused = false;
    // Finish's
    const BoardRecord* record = nullptr;
    bool verified = false;
    // What came of it.
    bool ok = false;
    std::optional<Reservation> reservation;
    std::string error;
    SqlFailure failure = SqlFailure::None;
    bool lost = false;
    bool done = false;
};

bool LineStore::ReserveIn(Work& work)
{
    const std::string& pool = work.pool;
    const std::string& chipUid = work.chipUid;
    const std::string& jobId = work.jobId;
    std::string& error = work.error;
    std::vector<SqlRow> rows;
    if (server_) {
        if (!connection_->Execute(kServerReserve, {pool, chipUid, jobId, work.station, work.now}, &rows, error))
            return false;
        const SqlRow& row = rows.at(0);
        if (row.at(0))
            work.reservation = Reservation{Number(row.at(0)), true};
        else if (row.at(1) && (Text(row.at(2)) != pool || Text(row.at(3)) != chipUid))
            error = fmt::format("job id {} was used for another board", jobId);
        else if (row.at(1))
            work.reservation = Reservation{Number(row.at(1)), false};
        else if (row.at(4))
            work.reservation = Reservation{Number(row.at(4)), false};
        else
            error = ExhaustedText(pool, row.at(5), row.at(6));
        if (work.reservation)
            work.reservation->version = Number(row.at(7));
        return true;
    }
    // A chip that has a live value gets it again, reserved once more before
    // its flash is erased: a run killed after the erase leaves no chip
    // marked verified that holds nothing.
    if (!connection_->Execute("UPDATE serial_values SET status = 'reserved', updated_at = ? "
                              "WHERE pool = ? AND chip_uid = ? AND status <> 'void' RETURNING value",
                              {work.now, pool, chipUid}, &rows, error))
        return false;
    if (!rows.empty()) {
        work.reservation = Reservation{Number(rows.front().at(0)), true};
        return true;
    }
    // A retried commit of this job: the value it took.
    if (!connection_->Execute("SELECT value, pool, chip_uid FROM serial_values WHERE job_id = ?", {jobId}, &rows,
                              error))
        return false;
    if (!rows.empty()) {
        if (Text(rows.front().at(1)) != pool || Text(rows.front().at(2)) != chipUid)
            error = fmt::format("job id {} was used for another board", jobId);
        else
            work.reservation = Reservation{Number(rows.front().at(0)), false};
        return true;
    }
    // The file is locked until the commit, so stations take turns and the
    // values stay contiguous; a failed insert rolls the counter back.
    if (!connection_->Execute("SELECT next_value, end_value, retired, end_value - (end_value - start_value) % step "
                              "FROM serial_pools WHERE name = ?",
                              {pool}, &rows, error))
        return false;
    if (rows.empty() || Number(rows.front().at(2)) != 0 || Number(rows.front().at(0)) < 0 ||
        Number(rows.front().at(0)) > Number(rows.front().at(1))) {
        error = rows.empty() ? ExhaustedText(pool, std::nullopt, std::nullopt)
                             : ExhaustedText(pool, rows.front().at(3), rows.front().at(2));
        return true;
    }
    const std::int64_t value = Number(rows.front().at(0));
    if (!connection_->Execute(kAdvanceSqlite, {pool}, nullptr, error))
        return false;
    if (!connection_->Execute("INSERT INTO serial_values (pool, value, chip_uid, job_id, station, status, reason, "
                              "reserved_at, updated_at) VALUES (?, ?, ?, ?, ?, 'reserved', '', ?, ?)",
                              {pool, std::to_string(value), chipUid, jobId, work.station, work.now, work.now},
                              nullptr, error))
        return false;
    work.reservation = Reservation{value, false};
    return true;
}

bool LineStore::ReserveAllIn(Work& work)
{
    work.reservations.clear();
    work.refused = false;
    for (std::size_t i = 0; i < work.pools.size(); ++i) {
        work.pool = work.pools[i];
        work.jobId = work.jobIds[i];
        work.reservation.reset();
        if (!ReserveIn(work) || !TakeVersion(work))
            return false;
        if (!work.reservation) { // the transaction is rolled back: none is taken
            work.refused = true;
            return true;
        }
        work.reservations.push_back(*work.reservation);
    }
    return true;
}

bool LineStore::FinishIn(Work& work)
{
    const BoardRecord& record = *work.record;
    const std::vector<SqlText> mark{work.verified ? "verified" : "failed", record.time, record.pool,
                                    std::to_string(record.value), record.uid, std::to_string(record.version)};
    const std::vector<SqlText> row{record.time,
                                   record.station,
                                   record.port,
                                   record.model,
                                   record.uid,
                                   record.imageSha256,
                                   record.patchedSha256,
                                   record.pool,
                                   std::to_string(record.value),
                                   std::to_string(record.code),
                                   record.result,
                                   fmt::format("{:.3f}", record.seconds),
                                   record.jobId.empty() ? SqlText() : SqlText(record.jobId)};
    if (server_)
        return connection_->Execute(kServerFinish,
                                    {mark[0], mark[1], mark[2], mark[3], row[1], row[2], row[3], row[4], row[5],
                                     row[6], row[9], row[10], row[11], row[12], mark[5]},
                                    nullptr, work.error);
    return connection_->Execute(kMarkValue, mark, nullptr, work.error) &&
           connection_->Execute(kAddRecord, row, nullptr, work.error);
}

bool LineStore::TakeVersion(Work& work)
{
    if (!work.reservation || server_)
        return true; // refused, or versioned by the server's reservation itself
    std::vector<SqlRow> rows;
    if (!connection_->Execute(kTakeVersion, {work.pool, std::to_string(work.reservation->value), work.chipUid}, &rows,
                              work.error))
        return false;
    work.reservation->version = rows.empty() ? 0 : Number(rows.front().at(0));
    return true;
}

bool LineStore::Attempt(Work& work)
{
    work.reservation.reset();
    work.error.clear();
    work.failure = SqlFailure::None;
    // On the server one statement commits by itself; SQLite takes the
    // file's write lock first. Several pools need a transaction on both.
    const bool several = !work.pools.empty();
    const bool transaction = !server_ || several;
    if (transaction && !connection_->BeginWrite(work.error)) {
        work.failure = connection_->LastFailure();
        return false;
    }
    bool ok = work.finish ? FinishIn(work) : several ? ReserveAllIn(work) : ReserveIn(work) && TakeVersion(work);
    if (ok && several && work.refused) {
        Rollback();
        return false;
    }
    ok = ok && (!transaction || connection_->Execute("COMMIT", {}, nullptr, work.error));
    if (!ok) {
        if (transaction) {
            // The rollback must not hide why the call failed.
            const SqlFailure failure = connection_->LastFailure();
            Rollback();
            work.failure = failure;
        } else {
            work.failure = connection_->LastFailure();
        }
        return false;
    }
    return work.finish || (several ? !work.refused : work.reservation.has_value());
}

void LineStore::RunAlone(Work& work)
{
    work.ok = Attempt(work);
    if (!work.ok) {
        // The same job id again: a commit that reached the server before the
        // connection broke gives its value back instead of a second one, and
        // writes no second record; a chip bound meanwhile by another station
        // gives that chip's value.
        const SqlFailure failure = work.failure;
        const bool retry = work.finish ? failure == SqlFailure::Gone
                                       : failure == SqlFailure::Unique || failure == SqlFailure::Busy ||
                                             failure == SqlFailure::Gone;
        if (retry && (failure != SqlFailure::Gone || connection_->Reconnect(work.error)))
            work.ok = Attempt(work);
    }
    work.lost = !work.ok && work.failure == SqlFailure::Gone;
}

void LineStore::RunTogether(const std::vector<Work*>& batch)
{
    const std::lock_guard lock(mutex_);
    const bool several = std::any_of(batch.begin(), batch.end(), [](const Work* work) { return !work->pools.empty(); });
    if (batch.size() > 1 && !several) {
        // The boards that wait together share one transaction, so one synced
        // commit serves them all; each call still returns only after it.
        std::string error;
        bool ok = connection_->BeginWrite(error);
        for (Work* work : batch)
            ok = ok && (work->finish ? FinishIn(*work) : ReserveIn(*work) && TakeVersion(*work));
        ok = ok && connection_->Execute("COMMIT", {}, nullptr, error);
        if (ok) {
            for (Work* work : batch) {
                work->ok = work->finish || work->reservation.has_value();
                if (work->ok)
                    work->error.clear();
            }
            return;
        }
        // Nothing of the batch stays; each board goes on its own, with the
        // retries of a single call.
        Rollback();
    }
    for (Work* work : batch)
        RunAlone(*work);
}

void LineStore::Submit(Work& work)
{
    std::unique_lock lock(queueMutex_);
    queue_.push_back(&work);
    while (!work.done) {
        if (running_) {
            finished_.wait(lock);
            continue;
        }
        running_ = true;
        std::vector<Work*> batch;
        batch.swap(queue_);
        lock.unlock();
        RunTogether(batch);
        lock.lock();
        for (Work* done : batch)
            done->done = true;
        running_ = false;
        finished_.notify_all();
    }
    lastLoss = {this, work.lost, work.ok ? SqlFailure::None : work.failure};
}

std::optional<Reservation> LineStore::Reserve(const std::string& pool, const std::string& chipUid,
                                              const std::string& jobId, const std::string& station,
                                              const std::string& now, std::string& error)
{
    Work work;
    work.pool = pool;
    work.chipUid = chipUid;
    work.jobId = jobId;
    work.station = station;
    work.now = now;
    Submit(work);
    if (!work.ok)
        error = work.error;
    return work.ok ? work.reservation : std::nullopt;
}

std::optional<std::vector<Reservation>> LineStore::ReserveAll(const std::vector<std::string>& pools,
                                                              const std::string& chipUid,
                                                              const std::vector<std::string>& jobIds,
                                                              const std::string& station, const std::string& now,
                                                              std::string& error)
{
    if (pools.size() == 1) {
        const auto one = Reserve(pools.front(), chipUid, jobIds.front(), station, now, error);
        return one ? std::optional(std::vector<Reservation>{*one}) : std::nullopt;
    }
    Work work;
    work.pools = pools;
    work.jobIds = jobIds;
    work.chipUid = chipUid;
    work.station = station;
    work.now = now;
    Submit(work);
    if (!work.ok)
        error = work.error;
    return work.ok ? std::optional(work.reservations) : std::nullopt;
}

bool LineStore::Finish(const BoardRecord& record, bool verified, std::string& error)
{
    Work work;
    work.finish = true;
    work.record = &record;
    work.verified = verified;
    Submit(work);
    if (!work.ok)
        error = work.error;
    return work.ok;
}

LineStore::VoidResult LineStore::Void(const std::string& pool, std::int64_t value, const std::string& reason,
                                      const std::string& by, const std::string& now, ValueRow& before,
                                      std::string& error)
{
    const std::lock_guard lock(mutex_);
    std::vector<SqlRow> rows;
    if (!connection_->Execute("UPDATE serial_values SET status = 'void', reason = ?, updated_at = ?, voided_by = ?, "
                              "voided_at = ? WHERE pool = ? AND value = ? AND status <> 'void' RETURNING value",
                              {reason, now, by, now, pool, std::to_string(value)}, &rows, error)) {
        NoteFailure();
        return VoidResult::Failed;
    }
    if (!rows.empty())
        return VoidResult::Done;
    if (!connection_->Execute("SELECT status, reason, voided_by, voided_at FROM serial_values "
                              "WHERE pool = ? AND value = ?",
                              {pool, std::to_string(value)}, &rows, error)) {
        NoteFailure();
        return VoidResult::Failed;
    }
    if (rows.empty())
        return VoidResult::NotInUse;
    before.value = value;
    before.status = Text(rows.front().at(0));
    before.reason = Text(rows.front().at(1));
    before.voidedBy = Text(rows.front().at(2));
    before.voidedAt = Text(rows.front().at(3));
    return VoidResult::VoidAlready;
}

LineStore::RetireResult LineStore::RetirePool(const std::string& name, std::string& error)
{
    const std::lock_guard lock(mutex_);
    std::vector<SqlRow> rows;
    if (!connection_->Execute("SELECT retired FROM serial_pools WHERE name = ?", {name}, &rows, error) ||
        (!rows.empty() && Number(rows.front().at(0)) == 0 &&
         !connection_->Execute("UPDATE serial_pools SET retired = 1 WHERE name = ?", {name}, nullptr, error))) {
        NoteFailure();
        return RetireResult::Failed;
    }
    if (rows.empty())
        return RetireResult::NoPool;
    return Number(rows.front().at(0)) != 0 ? RetireResult::RetiredAlready : RetireResult::Done;
}

bool LineStore::ListValues(const std::string& pool, std::vector<ValueRow>& values, std::string& error)
{
    const std::lock_guard lock(mutex_);
    std::vector<SqlRow> rows;
    if (!connection_->Execute("SELECT value, chip_uid, job_id, station, status, reason, reserved_at, updated_at, "
                              "voided_by, voided_at FROM serial_values WHERE pool = ? ORDER BY value",
                              {pool}, &rows, error)) {
        NoteFailure();
        return false;
    }
    for (const auto& row : rows)
        values.push_back({Number(row.at(0)), Text(row.at(1)), Text(row.at(2)), Text(row.at(3)), Text(row.at(4)),
                          Text(row.at(5)), Text(row.at(6)), Text(row.at(7)), Text(row.at(8)), Text(row.at(9))});
    return true;
}

bool LineStore::ListRecords(const std::string& pool, std::vector<BoardRecord>& records, std::string& error)
{
    const std::lock_guard lock(mutex_);
    std::vector<SqlRow> rows;
    if (!connection_->Execute("SELECT time, station, port, model, uid, image_sha256, patched_sha256, pool, value, "
                              "code, result, seconds, job_id FROM board_records WHERE pool = ? ORDER BY time, value",
                              {pool}, &rows, error)) {
        NoteFailure();
        return false;
    }
    for (const auto& row : rows)
        records.push_back({Text(row.at(0)), Text(row.at(1)), Text(row.at(2)), Text(row.at(3)), Text(row.at(4)),
                           Text(row.at(5)), Text(row.at(6)), Text(row.at(7)), Number(row.at(8)),
                           static_cast<std::uint32_t>(Number(row.at(9))), Text(row.at(10)),
                           row.at(11) ? std::strtod(row.at(11)->c_str(), nullptr) : 0.0, Text(row.at(12))});
    return true;
}

} // namespace velm::store
