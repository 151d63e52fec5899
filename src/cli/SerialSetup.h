// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "host/SerialStation.h"
#include "store/LineStore.h"

#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace CLI {
class App;
}

namespace velm {
struct ProgrammingContext;
}

namespace velm::cli {

// --db: the option, else VELM_DB, else this user's SQLite file.
struct DatabaseOption {
    std::optional<std::string> db;
    void AddOption(CLI::App& sub);
    std::string Url() const;
};

// --serial NAME with --db and --station on download and watch: the pool read
// once from the database, its values file checked, and the station that
// reserves each board's value.
class SerialSetup {
public:
    struct Options {
        std::vector<std::string> pools; // --serial, once per pool
        std::optional<std::string> station;
        DatabaseOption database;
    };
    static void AddOptions(CLI::App& sub, Options& options);

    // Nothing when --serial is not given (status 0), or when the database or
    // the pool cannot be used: then one line on `err` and `status` is the exit
    // status (74 for a database that cannot be reached).
    static std::unique_ptr<SerialSetup> Open(const char* command, const Options& options, std::ostream& err,
                                             int& status);

    host::SerialStation& Station() { return *station_; }
    const store::PoolDefinition& Pool() const { return station_->Pool(); }

    // The pool's models, and the block against a board's loaded image and
    // model; 0, or the exit
    // status after one line on `err`.
    int CheckImage(const char* command, const ProgrammingContext& context, std::ostream& err) const;
    // Refuses when the pool has some values left, but fewer than `boards`; 0
    // or the exit status after one line on `err`. An exhausted pool is left to
    // each board: a chip that holds a value gets it again.
    int CheckRemaining(const char* command, std::size_t boards, std::ostream& err) const;

private:
    SerialSetup() = default;

    std::unique_ptr<store::LineStore> store_;
    std::unique_ptr<host::SerialStation> station_;
    std::mutex errMutex_;
};

} // namespace velm::cli
