// SPDX-License-Identifier: Apache-2.0
#include "cli/SerialSetup.h"

#include "cli/Command.h"
#include "host/SerialJournal.h"
#include "platform/PathText.h"
#include "serial/SerialEncoding.h"
#include "serial/SerialPatch.h"

#include <CLI/CLI.hpp>

#include <cstdlib>

namespace velm::cli {

// Prepares the per-board values for commands that program boards. AddOptions fills an Options;
// Open turns it into a SerialSetup by opening the line database, checking the named pools against
// each other, replaying the journal and building the station that holds them. CheckImage and
// CheckRemaining then test the station's pools against the image and the number of boards, and
// return 0 to go on or an exit status after printing the cause.
void DatabaseOption::AddOption(CLI::App& sub)
{
    sub.add_option("--db", db,
                   "The line database: an SQLite file, or postgresql://… for a server shared by a line's stations "
                   "(also VELM_DB; default: line.sqlite in the user's data folder)");
}

std::string DatabaseOption::Url() const
{
    if (db)
        return *db;
    // A VELM_DB that is set but empty counts as not set; it is consulted only without --db.
    if (const char* env = std::getenv("VELM_DB"); env != nullptr && *env != '\0')
        return env;
    return {};
}

void SerialSetup::AddOptions(CLI::App& sub, Options& options)
{
    // The option fills a vector, which would otherwise take every plain word after it. With extra
    // arguments off, each --serial takes one name and a following image path stays a positional
    // argument.
    sub.add_option("--serial", options.pools,
                   "Give each board the next value of this pool (see velm serial), patched into its copy of the "
                   "image; once per pool for several, taken together or not at all")
        ->allow_extra_args(false);
    options.database.AddOption(sub);
    sub.add_option("--station", options.station, "This station's name in the line database (default: the host name)");
}

// A null result has two meanings, told apart by status: 0 means no --serial was given and the
// command goes on without values, anything else is the exit code of a refusal already printed.
std::unique_ptr<SerialSetup> SerialSetup::Open(const char* command, const Options& options, std::ostream& err,
                                               int& status)
{
    status = 0;
    if (options.pools.empty())
        return nullptr;
    const auto refuse = [&](int code, const std::string& line) -> std::unique_ptr<SerialSetup> {
        err << "velm " << command << ": " << line << '\n';
        status = code;
        return nullptr;
    };
    if (options.station && (options.station->empty() || store::HasControlCharacter(*options.station)))
        return refuse(kExitUsage, "--station needs a name without control characters");
    std::string error;
    auto store = store::LineStore::Open(options.database.Url(), error);
    if (!store)
        return refuse(kExitOutput, error);
    std::vector<store::PoolDefinition> pools;
    std::vector<std::optional<serial::ValuesFile>> values;
    for (const std::string& name : options.pools) {
        auto pool = store->FindPool(name, error);
        if (!pool)
            return refuse(error.empty() ? ExitStatus(rc::Failed) : kExitOutput,
                          error.empty() ? "there is no pool " + name + " (see velm serial pool list)" : error);
        // Each new pool is compared with those accepted before it, so every pair is met once. Ends
        // are exclusive: a 16-byte block at 0x0800F000 ends at 0x0800F010, where the next may
        // start, while one at 0x0800F00F overlaps it.
        for (const auto& other : pools) {
            const std::uint64_t start = pool->address;
            const std::uint64_t end = start + serial::SerialEncoding::BlockLength(*pool);
            const std::uint64_t otherEnd = std::uint64_t{other.address} + serial::SerialEncoding::BlockLength(other);
            // Comes before the overlap test, because a pool named twice covers its own block and
            // would otherwise get the less helpful message.
            if (other.name == pool->name)
                return refuse(kExitUsage, "--serial names pool " + name + " twice");
            if (start < otherEnd && other.address < end)
                return refuse(ExitStatus(rc::Failed),
                              "the blocks of pools " + other.name + " and " + name + " overlap");
        }
        std::optional<serial::ValuesFile> file;
        if (pool->encoding == "bytes") {
            file = serial::ValuesFile::Load(PathFromUtf8(pool->valuesPath), pool->length, error);
            if (!file)
                return refuse(ExitStatus(rc::Failed), "pool " + pool->name + ": " + error);
            // Stations read the file by its path, so its hash is compared with the one kept in the
            // pool; after an edit, the file may no longer be the list the pool was made from.
            if (file->Sha256() != pool->valuesSha256)
                return refuse(ExitStatus(rc::Failed), "pool " + pool->name + ": the values file " + pool->valuesPath +
                                                          " changed since the pool was made");
        }
        // The two vectors grow together, so the same index gives a pool and its file, which is
        // empty for encodings other than bytes. The pool is moved last, after the messages above
        // have used it.
        pools.push_back(std::move(*pool));
        values.push_back(std::move(file));
    }
    // Boards this PC programmed while the database was away come first.
    const std::filesystem::path journal = host::SerialJournal::PathFor(store->Identity());
    std::string notice;
    const int replayed = host::SerialJournal::Replay(journal, *store, error, notice);
    if (!notice.empty())
        err << "velm " << command << ": " << notice << '\n';
    if (const std::string others = host::SerialJournal::OthersAtSameUrl(journal, *store); !others.empty())
        err << "velm " << command << ": " << others << '\n';
    // The command stops here if kept boards could not be written, before a station exists to hand
    // out values.
    if (replayed < 0)
        return refuse(kExitOutput, "cannot replay the journal " + Utf8Of(journal) + ": " + error);
    if (replayed > 0)
        err << "velm " << command << ": wrote " << replayed << " board" << (replayed == 1 ? "" : "s")
            << " from the journal " << Utf8Of(journal) << " to the database\n";
    std::unique_ptr<SerialSetup> setup(new SerialSetup());
    setup->store_ = std::move(store);
    SerialSetup* self = setup.get();
    std::ostream* out = &err;
    std::string name = command;
    // The callback keeps a plain pointer to the setup and to err, so err must outlive the setup.
    // The command name is copied into a string, and the lock keeps lines reported from several
    // threads whole.
    setup->station_ = std::make_unique<host::SerialStation>(
        *setup->store_, std::move(pools.front()), std::move(values.front()),
        options.station ? *options.station : host::DefaultStationName(), [self, out, name](const std::string& line) {
            const std::lock_guard lock(self->errMutex_);
            *out << "velm " << name << ": " << line << '\n';
            out->flush();
        },
        journal);
    for (std::size_t i = 1; i < pools.size(); ++i)
        setup->station_->AddPool(std::move(pools[i]), std::move(values[i]));
    return setup;
}

int SerialSetup::CheckImage(const char* command, const ProgrammingContext& context, std::ostream& err) const
{
    std::string error;
    bool ok = station_->CheckModel(context, error);
    // Once ok is false the short circuit skips the remaining checks, so error still holds the
    // first cause when it is printed.
    for (const store::PoolDefinition* pool : station_->Pools())
        ok = ok && serial::SerialPatch::Check(*pool, context, error);
    if (ok)
        return 0;
    err << "velm " << command << ": " << error << '\n';
    return ExitStatus(rc::Failed);
}

int SerialSetup::CheckRemaining(const char* command, std::size_t boards, std::ostream& err) const
{
    // An exhausted or retired pool still gives a chip its own value: each
    // board asks once its UID is known, before anything is erased.
    for (const store::PoolDefinition* pool : station_->Pools()) {
        const std::uint64_t left = pool->Remaining();
        // Only a shortage known in advance is refused: 3 values left for 5 boards stops the
        // command, while 0 left or a retired pool passes on to the later check per board.
        if (left >= boards || left == 0 || pool->retired)
            continue;
        err << "velm " << command << ": pool " << pool->name << " has " << left << " value" << (left == 1 ? "" : "s")
            << " left, fewer than the " << boards << " boards in hand\n";
        return ExitStatus(rc::Failed);
    }
    return 0;
}

} // namespace velm::cli
