// SPDX-License-Identifier: Apache-2.0
#include "cli/SerialSetup.h"

#include "cli/Command.h"
#include "host/SerialJournal.h"
#include "platform/PathText.h"
#include "serial/SerialPatch.h"

#include <CLI/CLI.hpp>

#include <cstdlib>

namespace velm::cli {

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
    if (const char* env = std::getenv("VELM_DB"); env != nullptr && *env != '\0')
        return env;
    return {};
}

void SerialSetup::AddOptions(CLI::App& sub, Options& options)
{
    sub.add_option("--serial", options.pool,
                   "Give each board the next value of this pool (see velm serial), patched into its copy of the image");
    options.database.AddOption(sub);
    sub.add_option("--station", options.station, "This station's name in the line database (default: the host name)");
}

std::unique_ptr<SerialSetup> SerialSetup::Open(const char* command, const Options& options, std::ostream& err,
                                               int& status)
{
    status = 0;
    if (!options.pool)
        return nullptr;
    const auto refuse = [&](int code, const std::string& line) -> std::unique_ptr<SerialSetup> {
        err << "velm " << command << ": " << line << '\n';
        status = code;
        return nullptr;
    };
    std::string error;
    auto store = store::LineStore::Open(options.database.Url(), error);
    if (!store)
        return refuse(kExitOutput, error);
    auto pool = store->FindPool(*options.pool, error);
    if (!pool)
        return refuse(error.empty() ? ExitStatus(rc::Failed) : kExitOutput,
                      error.empty() ? "there is no pool " + *options.pool + " (see velm serial pool list)" : error);
    std::optional<serial::ValuesFile> values;
    if (pool->encoding == "bytes") {
        values = serial::ValuesFile::Load(PathFromUtf8(pool->valuesPath), pool->length, error);
        if (!values)
            return refuse(ExitStatus(rc::Failed), "pool " + pool->name + ": " + error);
        if (values->Sha256() != pool->valuesSha256)
            return refuse(ExitStatus(rc::Failed), "pool " + pool->name + ": the values file " + pool->valuesPath +
                                                      " changed since the pool was made");
    }
    // Boards this PC programmed while the database was away come first.
    const std::filesystem::path journal = host::SerialJournal::PathFor(store->Identity());
    std::string notice;
    const int replayed = host::SerialJournal::Replay(journal, *store, error, notice);
    if (!notice.empty())
        err << "velm " << command << ": " << notice << '\n';
    if (const std::string others = host::SerialJournal::OthersAtSameUrl(journal, *store); !others.empty())
        err << "velm " << command << ": " << others << '\n';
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
    setup->station_ = std::make_unique<host::SerialStation>(
        *setup->store_, std::move(*pool), std::move(values),
        options.station ? *options.station : host::DefaultStationName(), [self, out, name](const std::string& line) {
            const std::lock_guard lock(self->errMutex_);
            *out << "velm " << name << ": " << line << '\n';
            out->flush();
        },
        journal);
    return setup;
}

int SerialSetup::CheckImage(const char* command, const ProgrammingContext& context, std::ostream& err) const
{
    std::string error;
    if (serial::SerialPatch::Check(Pool(), context, error))
        return 0;
    err << "velm " << command << ": " << error << '\n';
    return ExitStatus(rc::Failed);
}

int SerialSetup::CheckRemaining(const char* command, std::size_t boards, std::ostream& err) const
{
    const std::int64_t left = Pool().Remaining();
    if (left >= static_cast<std::int64_t>(boards))
        return 0;
    if (left == 0)
        err << "velm " << command << ": pool " << Pool().name << " is exhausted (its last value " << Pool().end
            << " is taken)\n";
    else
        err << "velm " << command << ": pool " << Pool().name << " has " << left << " value" << (left == 1 ? "" : "s")
            << " left, fewer than the " << boards << " boards in hand\n";
    return ExitStatus(rc::Failed);
}

} // namespace velm::cli
