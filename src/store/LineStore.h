// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "store/PoolDefinition.h"
#include "store/SqlConnection.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace velm::store {

// A value as handed out, and where it stands.
struct ValueRow {
    std::int64_t value = 0;
    std::string chipUid;
    std::string jobId;
    std::string station;
    std::string status; // reserved, verified, failed, void
    std::string reason; // why it was voided
    std::string reservedAt;
    std::string updatedAt;
    std::string voidedBy; // who voided it, and when
    std::string voidedAt;
};

struct Reservation {
    std::int64_t value = 0;
    bool again = false; // the chip had this value already
    // The value's version, taken by this reservation: a mark made under an
    // older one (a run of the chip since overtaken) leaves the value alone.
    std::int64_t version = 0;
};

// One board's row in the line's records.
struct BoardRecord {
    std::string time;
    std::string station;
    std::string port;
    std::string model;
    std::string uid;
    std::string imageSha256;
    std::string patchedSha256;
    std::string pool;
    std::int64_t value = 0;
    std::uint32_t code = 0;
    std::string result;
    double seconds = 0;
    std::string jobId; // the run that wrote this row: a row is written once
    std::int64_t version = 0; // the reservation's version: the mark applies under it only
};

// The allocator and the board records of a line, in SQLite or PostgreSQL.
//
// Uniqueness lives in the schema: a value is its pool's primary key, a live
// value (any but void) is bound to one chip, and a job id is taken once. A
// reservation is one short transaction, committed before its board is
// written; no transaction stays open while a board is programmed.
//
// Thread-safe: calls are serialised on the one connection.
class LineStore {
public:
    // `url`: "postgresql://…" (or "postgres://…") for a server, else the path
    // of an SQLite file, made when missing only with `create` (a mistyped
    // path must not become an empty database). Null, with one line in
    // `error`, when the database cannot be reached or its schema made.
    // A libpq keyword string (host=… password=…) is refused: it would
    // otherwise become a file of that name.
    static std::unique_ptr<LineStore> Open(const std::string& url, std::string& error, bool create = false);
    // The SQLite file of this user when no database is named.
    static std::filesystem::path DefaultPath();
    static bool IsServerUrl(const std::string& url);

    explicit LineStore(std::unique_ptr<SqlConnection> connection);

    const char* EngineName() const { return connection_->EngineName(); }
    // The database's own name, made once and stored in it: every spelling of
    // its URL, and every station, reads the same one; another database never
    // has it.
    const std::string& Identity() const { return identity_; }
    // `url` as it may be shown: without its password.
    static std::string Shown(const std::string& url);
    // The URL this store was opened with, as Shown.
    const std::string& ShownUrl() const { return shown_; }

    // False, with the cause, when the name is taken.
    bool AddPool(const PoolDefinition& pool, std::string& error);
    // Nothing with an empty `error` when there is no such pool.
    std::optional<PoolDefinition> FindPool(const std::string& name, std::string& error);
    bool ListPools(std::vector<PoolDefinition>& pools, std::string& error);

    // The chip's value: the one it holds already, the one this job id took
    // (a retried commit), or the pool's next, bound to the chip and job id
    // and committed before this returns. Nothing, with the cause, when the
    // pool is exhausted or the database failed.
    std::optional<Reservation> Reserve(const std::string& pool, const std::string& chipUid, const std::string& jobId,
                                       const std::string& station, const std::string& now, std::string& error);
    // One value of each pool for the chip, as Reserve gives it, in one
    // transaction: all of them, or (a pool refused, the database failed)
    // none. `jobIds` holds one job id per pool.
    std::optional<std::vector<Reservation>> ReserveAll(const std::vector<std::string>& pools,
                                                       const std::string& chipUid,
                                                       const std::vector<std::string>& jobIds,
                                                       const std::string& station, const std::string& now,
                                                       std::string& error);
    // Marks the value verified or failed and adds the board's record, in one
    // transaction. The mark applies only while the chip of the record holds
    // the value under the record's version: a late mark (a journal replayed)
    // of a chip run again since leaves the newer run's mark as it is.
    bool Finish(const BoardRecord& record, bool verified, std::string& error);
    // Takes a value out of use (a scrapped board); its row stays, with who
    // voided it and when. VoidAlready fills `before` with the row as it is.
    enum class VoidResult { Done, NotInUse, VoidAlready, Failed };
    VoidResult Void(const std::string& pool, std::int64_t value, const std::string& reason, const std::string& by,
                    const std::string& now, ValueRow& before, std::string& error);
    // A retired pool hands out no new value; a chip that holds one of its
    // values still gets it again, and every row stays.
    enum class RetireResult { Done, RetiredAlready, NoPool, Failed };
    RetireResult RetirePool(const std::string& name, std::string& error);
    bool ListValues(const std::string& pool, std::vector<ValueRow>& rows, std::string& error);
    bool ListRecords(const std::string& pool, std::vector<BoardRecord>& records, std::string& error);

    // Whether the last failure was the database going away (as opposed to a
    // refusal such as an exhausted pool).
    // On the calling thread.
    bool LastFailureWasLoss() const;
    // Why the last call of this thread failed, as far as the database said.
    SqlFailure LastFailureKind() const;

private:
    bool CreateSchema(std::string& error);
    bool AddRecordJobColumn(std::string& cause);
    bool AddColumns(std::string& error);
    bool HasColumn(const char* table, const char* column, bool& has, std::string& cause);
    // The identity table and the values' version column, in databases of
    // any age.
    bool ReadIdentity(std::string& error);
    struct Work;
    // A reservation's or a final mark's statements, in the open transaction
    // or as one statement on the server. False when a statement failed: the
    // transaction must be rolled back. A refusal (an exhausted pool) is not a
    // failure: the work holds no reservation and the cause.
    bool ReserveIn(Work& work);
    bool FinishIn(Work& work);
    bool ReserveAllIn(Work& work);
    // Moves a reserved value to its next version, in the same transaction
    // (SQLite; the server's reservation statement does it itself).
    bool TakeVersion(Work& work);
    // One call in its own transaction.
    bool Attempt(Work& work);
    void RunAlone(Work& work);
    void RunTogether(const std::vector<Work*>& batch);
    // Queues the call; the first waiting thread runs every queued call.
    void Submit(Work& work);
    void Rollback();
    void NoteFailure();

    std::mutex mutex_; // the connection
    std::mutex queueMutex_;
    std::condition_variable finished_;
    std::vector<Work*> queue_;
    bool running_ = false;
    std::unique_ptr<SqlConnection> connection_;
    bool server_; // PostgreSQL: each round trip costs, so fewer statements
    std::string identity_;
    std::string shown_;
};

} // namespace velm::store
