// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "store/LineStore.h"

#include <filesystem>
#include <string>

namespace velm::host {

// Where a station keeps the final marks and records of its boards that the
// line database did not take: a JSON Lines file of its own per database, in
// the user's data folder, named by the identity stored in the database, so
// that every spelling of its URL finds it and no other database does. The
// next run with that database writes them there. Each line keeps its job id
// and the version its value was reserved under: the database takes one
// record row per job id, and a mark applies only to the chip that holds the
// value under that version, so a replay repeated or late changes nothing a
// newer run did. Appends and replays of the processes of one station take
// turns on a lock file beside the journal, so nothing journalled is removed
// unreplayed. The files are readable by their owner only.
class SerialJournal {
public:
    // journal-<identity>.jsonl beside the default SQLite file.
    static std::filesystem::path PathFor(const std::string& identity);

    // Appends one board, synced to the disk. False, with the cause, when it
    // could not be written.
    static bool Append(const std::filesystem::path& path, const store::LineStore& store,
                       const store::BoardRecord& record, bool verified, std::string& error);

    // Writes every journalled board to the database. A line that cannot be
    // read, belongs to another database or is refused by the database is
    // moved aside to journal-<identity>.aside.jsonl, and `notice` names that
    // file in one line; the rest replays. Returns how many were written, or
    // -1 with the cause when the journal is unreadable or the database went
    // away (what was not written stays in the journal).
    static int Replay(const std::filesystem::path& path, store::LineStore& store, std::string& error,
                      std::string& notice);

    // The journals in the folder of `path` that were written for another
    // database shown by the same URL (a database made again behind it): one
    // line naming them, or nothing.
    static std::string OthersAtSameUrl(const std::filesystem::path& path, const store::LineStore& store);
};

} // namespace velm::host
