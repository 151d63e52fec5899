// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "device/ResultCode.h"
#include "serial/ValuesFile.h"
#include "store/LineStore.h"

#include <atomic>
#include <filesystem>
#include <mutex>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace velm {
class Platform;
struct ProgrammingContext;
} // namespace velm

namespace velm::host {

struct BoardOutcome;

// A value of a further pool of the board.
struct SerialValue {
    std::int64_t value = 0;
    std::string shown;
    std::string jobId;
    std::int64_t version = 0; // taken by the reservation; the final mark carries it
};

// What one board took from the pool (and from each further pool).
struct SerialClaim {
    bool reserved = false;
    std::int64_t value = 0;
    std::string shown; // as logs and records show it; every pool's value, separated by spaces
    std::string jobId;
    std::string uid; // the chip's, held by this board until Finish
    std::vector<SerialValue> more; // the further pools', in their order
    std::int64_t version = 0; // taken by the reservation; the final mark carries it
    std::string patchedSha256;
};

// A station's side of a serial pool for one command: reserves each board's
// value once its UID is known, patches it into the board's copy of the
// image, and marks it when the board is done. Boards on several threads
// share one station.
class SerialStation {
public:
    // `onProblem` hears, from any board's thread, a mark or record that could
    // not be written, in one line.
    // A board whose final mark cannot reach the database is kept in
    // `journal` (SerialJournal) when one is named.
    SerialStation(store::LineStore& store, store::PoolDefinition pool, std::optional<serial::ValuesFile> values,
                  std::string station, std::function<void(const std::string&)> onProblem,
                  std::filesystem::path journal = {});

    const store::PoolDefinition& Pool() const { return pool_; }
    // A further pool: each board takes a value of every pool, all of them
    // in one transaction or none.
    void AddPool(store::PoolDefinition pool, std::optional<serial::ValuesFile> values);
    // Every pool, the first one first.
    std::vector<const store::PoolDefinition*> Pools() const;
    const serial::ValuesFile* Values() const { return values_ ? &*values_ : nullptr; }

    // False, with one line, when the pool is bound to models and the board's
    // is not one of them.
    bool CheckModel(const ProgrammingContext& context, std::string& error) const;

    // After the connect: checks the block against the chip, reserves the
    // chip's value (committed before this returns), patches it and logs it.
    // rc::Failed with the cause in the log when it cannot; then nothing was
    // written to the board.
    ResultCode Reserve(ProgrammingContext& context, Platform& platform, SerialClaim& claim);
    // Marks the value verified (the job passed) or failed, and writes the
    // board's record row. A failed board keeps its value. When the database
    // does not take them, for whatever cause, the board goes to the journal
    // and the station takes no new board, as when the database is lost.
    // False, with both causes in `failure`, when the journal could not keep
    // it either: the board then counts as failed.
    bool Finish(const SerialClaim& claim, const BoardOutcome& outcome, const std::string& imageSha256,
                std::string& failure);

    // Set once the database went away: no new board should be taken.
    bool Lost() const { return lost_.load(); }
    // Why the database was lost, in one line; empty while it is there.
    std::string LossCause() const;
    // How many boards went to the journal.
    int Journalled() const { return journalled_.load(); }
    const std::filesystem::path& JournalPath() const { return journal_; }

private:
    std::string NewJobId();

    store::LineStore& store_;
    store::PoolDefinition pool_;
    std::optional<serial::ValuesFile> values_;
    struct FurtherPool {
        store::PoolDefinition pool;
        std::optional<serial::ValuesFile> values;
    };
    std::vector<FurtherPool> more_;
    std::string station_;
    std::string session_;
    std::function<void(const std::string&)> onProblem_;
    std::atomic<std::uint64_t> jobs_{0};
    std::atomic<bool> lost_{false};
    std::atomic<int> journalled_{0};
    std::filesystem::path journal_;
    mutable std::mutex causeMutex_;
    std::string lossCause_;

    void NoteLoss(const std::string& cause);
    void Release(const std::string& uid);
    // One pool's mark and row, or the journal; false, with both causes in
    // `failure`, when neither took it.
    bool FinishOne(const store::PoolDefinition& pool, const SerialValue& taken, const SerialClaim& claim,
                   const BoardOutcome& outcome, const std::string& imageSha256, std::string& failure);

    // The UIDs of the boards between Reserve and Finish, and their ports.
    std::mutex inHandMutex_;
    std::map<std::string, std::string> inHand_;
};

// The station's name when none is given: the host's name.
std::string DefaultStationName();

} // namespace velm::host
