// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "store/LineStore.h"

#include <filesystem>
#include <string>

namespace velm::host {

// Where a station keeps the final marks and records of its boards while the
// line database is away: a JSON Lines file of its own per database, in the
// user's data folder. The next run with that database writes them there and
// empties the journal, so that a board programmed while the server was down
// is neither lost nor given its value twice. Each line keeps its job id, and
// the database takes one record row per job id: a line whose row reached the
// server before it went away, or a replay cut short before the journal was
// emptied, writes nothing twice.
class SerialJournal {
public:
    // journal-<first 16 hex digits of the URL's SHA-256>.jsonl beside the
    // default SQLite file.
    static std::filesystem::path PathFor(const std::string& databaseUrl);

    // Appends one board, synced to the disk. False, with the cause, when it
    // could not be written.
    static bool Append(const std::filesystem::path& path, const store::BoardRecord& record, bool verified,
                       std::string& error);

    // Writes every journalled board to the database; what could not be
    // written stays in the journal, which is removed once empty. Returns how
    // many were written, or -1 with the cause when the journal is unreadable
    // or the database failed.
    static int Replay(const std::filesystem::path& path, store::LineStore& store, std::string& error);
};

} // namespace velm::host
