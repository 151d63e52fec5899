// SPDX-License-Identifier: Apache-2.0
#include "cli/SerialCommand.h"

#include "chip/ModelTable.h"
#include "host/RecordFile.h"
#include "host/SerialJournal.h"
#include "image/NumberText.h"
#include "platform/PathText.h"
#include "serial/SerialEncoding.h"
#include "serial/ValuesFile.h"
#include "store/LineStore.h"

#include <CLI/CLI.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <limits>

#ifdef _WIN32
#include <windows.h>
#else
#include <pwd.h>
#include <unistd.h>
#endif

namespace velm::cli {
namespace {

// A whole number from 0: decimal, or 0x and hex digits. `tooLarge` tells a
// number past 2^63 - 1 from text that is no number.
std::optional<std::int64_t> ReadNumber(const std::string& text, bool* tooLarge = nullptr)
{
    // from_chars leaves value alone when it fails, so the -1 cannot pass for a number that was
    // read.
    std::int64_t value = -1;
    // The prefix counts only with something after it: 0x1F is read from its third character in
    // base 16 as 31, while a bare 0x stays decimal, stops at the x and is refused because end is
    // not last.
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const char* first = text.data() + (hex ? 2 : 0);
    const char* last = text.data() + text.size();
    const auto [end, ec] = std::from_chars(first, last, value, hex ? 16 : 10);
    // Out of range counts as too large only when the digits run to the end of the text and no
    // minus leads them: 9223372036854775808 sets the flag, the same digits followed by an x do
    // not, and neither does -9223372036854775809.
    if (tooLarge != nullptr)
        *tooLarge = ec == std::errc::result_out_of_range && end == last && first != last && *first != '-';
    // from_chars accepts a minus sign and stops without an error at the first foreign character,
    // so -5 is caught by the sign test and 12a by the end test.
    if (ec != std::errc() || end != last || first == last || value < 0)
        return std::nullopt;
    return value;
}

// The login of the user running velm, for who voided a value.
std::string UserLogin()
{
#ifdef _WIN32
    wchar_t name[257] = {};
    DWORD size = 257;
    // On success size counts the terminating null, so 1 would mean an empty name, and the loop
    // below stops one short of size to leave the null out.
    if (::GetUserNameW(name, &size) != 0 && size > 1) {
        std::string text;
        // A character outside ASCII becomes an underscore, since a cast to char would cut it to a
        // meaningless byte: café is kept as caf_.
        for (DWORD i = 0; i + 1 < size; ++i)
            text += name[i] < 0x80 ? static_cast<char>(name[i]) : '_';
        return text;
    }
    if (const char* user = std::getenv("USERNAME"); user != nullptr && *user != '\0')
        return user;
#else
    // The account entry of the effective user goes before USER, which the environment can set to
    // any text. getpwuid returns null for an id without an entry, so the pointer is tested before
    // its name.
    if (const passwd* entry = ::getpwuid(::geteuid()); entry != nullptr && entry->pw_name != nullptr &&
                                                         entry->pw_name[0] != '\0')
        return entry->pw_name;
    if (const char* user = std::getenv("USER"); user != nullptr && *user != '\0')
        return user;
#endif
    // The returns above give only non-empty names, so with this fallback the caller gets some text
    // in every case.
    return "unknown";
}

// The models named by --model, as the model table spells them; nothing, with
// the cause, for a name it does not hold.
std::optional<std::vector<const ModelMemoryMap*>> ReadModels(const std::string& text, std::string& error)
{
    std::vector<const ModelMemoryMap*> models;
    std::size_t start = 0;
    // The test is <= so that the text after a last comma is looked up even when it is empty:
    // "VelmA100," has its comma at 8, start becomes 9, which equals the size, and the empty name
    // is refused. With no comma left, comma is the size and start ends one past it, which stops
    // the loop.
    while (start <= text.size()) {
        const std::size_t comma = std::min(text.find(',', start), text.size());
        const std::string name = text.substr(start, comma - start);
        const ModelMemoryMap* found = nullptr;
        // Names are compared exactly, with no trimming and no folding of case, so a space after a
        // comma makes the name unknown.
        for (const ModelMemoryMap& map : kMemoryMaps)
            if (name == map.displayName)
                found = &map;
        if (found == nullptr) {
            std::string known;
            for (const ModelMemoryMap& map : kMemoryMaps)
                known += (known.empty() ? "" : ", ") + std::string(map.displayName);
            error = fmt::format("--model needs model names ({}) separated by commas, not '{}'", known, name);
            return std::nullopt;
        }
        // A model named twice is kept once, at its first place. Comparing pointers is enough,
        // because equal names resolve to the same table entry.
        if (std::find(models.begin(), models.end(), found) == models.end())
            models.push_back(found);
        start = comma + 1;
    }
    return models;
}

} // namespace

// Builds the command tree and keeps a pointer to each leaf, which Run later asks whether it was
// parsed. Several leaves bind NAME to the same name_; that works because the tree admits exactly
// one leaf in a run.
void SerialCommand::Configure(CLI::App& sub)
{
    sub.require_subcommand(1, 1);
    database_.AddOption(sub);
    // Run does not ask about pool itself, so a local pointer is enough. It still belongs in the
    // fallthrough list at the end: a --db typed after "pool add" has to climb through pool to
    // reach serial.
    CLI::App* pool = sub.add_subcommand("pool", "Make pools and list them");
    pool->require_subcommand(1, 1);
    add_ = pool->add_subcommand("add", "Make a pool of values in the line database");
    add_->add_option("NAME", name_, "The pool's name, as --serial names it")->required();
    add_->add_option("--address", address_, "Chip address of the value's block (0x hex or decimal)")->required();
    add_->add_option("--length", length_, "Bytes of the value (digits for dec and hex), without the CRC")->required();
    add_->add_option("--encoding", encoding_, "le, be, dec, hex, bcd or bytes")->required();
    // These three stay optional text instead of numbers, so AddPool can tell an option left out
    // from one given and can word its own message for a number that is too large.
    add_->add_option("--start", start_, "The first value (default 0)");
    add_->add_option("--step", step_, "From one value to the next (default 1)");
    add_->add_option("--end", end_, "The last value (default: the largest the encoding holds)");
    add_->add_option("--format", format_, "dec and hex: a template such as VA1-{:06}");
    add_->add_flag("--crc32", crc32_, "Follow the value with its CRC-32, least significant byte first");
    add_->add_option("--values", values_,
                     "bytes: a file of hex strings, one value a line, read by each station at this path");
    add_->add_option("--model", models_,
                     "Only boards of these models (comma-separated, e.g. VelmA100,VelmB200) take a value; the block "
                     "must lie in each one's flash");
    retire_ = pool->add_subcommand("retire", "Stop a pool handing out new values; its rows stay");
    retire_->add_option("NAME", name_, "The pool")->required();
    pools_ = pool->add_subcommand("list", "List the pools and the values each has left");
    list_ = sub.add_subcommand("list", "List the values a pool has handed out");
    list_->add_option("NAME", name_, "The pool")->required();
    export_ = sub.add_subcommand("export", "Write a pool's values as CSV or JSON Lines on stdout");
    export_->add_option("NAME", name_, "The pool")->required();
    export_->add_flag("--csv", csv_, "CSV with a header line");
    export_->add_flag("--json", json_, "JSON Lines");
    export_->add_flag("--records", records_,
                      "The boards' records instead: time, station, port, model, UID, image and patched SHA-256, "
                      "value, result");
    void_ = sub.add_subcommand("void", "Take a scrapped board's value out of use; its row stays");
    void_->add_option("NAME", name_, "The pool")->required();
    void_->add_option("VALUE", value_, "The value, as a number or as shown (VA1-000123)")->required();
    void_->add_option("--reason", reason_, "Why, in a few words")->required();
    void_->add_option("--by", by_, "Who voids it (default: the user's login)");
    replay_ = sub.add_subcommand("replay",
                                 "Write the boards this station kept in its journal, while the database was away, "
                                 "to the database");
    // --db belongs to `serial`, but people write it after the whole command.
    for (CLI::App* leaf : {pool, add_, pools_, retire_, list_, export_, void_, replay_})
        leaf->fallthrough();
}

// One leaf was parsed, so the order of the tests does not matter and what remains at the end is
// void. A new leaf needs its own test before the last line, or it would run VoidValue.
int SerialCommand::Run(CommandEnv& env)
{
    if (add_->parsed())
        return AddPool(env);
    if (pools_->parsed())
        return ListPools(env);
    if (retire_->parsed())
        return RetirePool(env);
    if (list_->parsed())
        return ListValues(env, false);
    if (export_->parsed())
        return ListValues(env, true);
    if (replay_->parsed())
        return Replay(env);
    return VoidValue(env);
}

// Builds the definition from the option texts and checks it against its values file, its encoding
// and the flash of the named models. The database is opened only after that, so a refused option
// leaves it untouched. Bad options exit with kExitUsage, an unreadable values file with the failed
// status.
int SerialCommand::AddPool(CommandEnv& env)
{
    store::PoolDefinition pool;
    pool.name = name_;
    pool.encoding = encoding_;
    pool.format = format_;
    pool.crc32 = crc32_;
    const auto address = ParseNumberText(address_);
    const auto length = ReadNumber(length_);
    // The upper limit has to be tested before the cast to 32 bits below, which would cut a huge
    // number down to a plausible one: 4294967306 would become 10.
    if (!address || !length || *length > 256) {
        env.err << "velm serial pool add: --address needs a chip address and --length a byte count from 1 to 256\n";
        return kExitUsage;
    }
    pool.address = *address;
    pool.length = static_cast<std::uint32_t>(*length);
    // Each row ties an option's name to its text and to the field it fills, so all three share one
    // way of reading and the same messages. An option left out is skipped and its field keeps the
    // value PoolDefinition gave it.
    for (const auto& [option, text, field] :
         {std::tuple{"--start", &start_, &pool.start}, std::tuple{"--step", &step_, &pool.step},
          std::tuple{"--end", &end_, &pool.end}}) {
        if (!*text)
            continue;
        bool tooLarge = false;
        const auto number = ReadNumber(**text, &tooLarge);
        // ReadNumber returns nothing both for a number past the limit and for text that is no
        // number, so the flag is tested first to give the more exact message.
        if (tooLarge) {
            env.err << "velm serial pool add: " << option << " " << **text << " is past "
                    << std::numeric_limits<std::int64_t>::max() << ", the largest value the line database keeps\n";
            return kExitUsage;
        }
        if (!number) {
            env.err << "velm serial pool add: " << option << " needs a whole number from 0, not '" << **text << "'\n";
            return kExitUsage;
        }
        *field = *number;
    }
    std::string error;
    std::optional<serial::ValuesFile> values;
    if (values_) {
        std::error_code ec;
        // The pool keeps an absolute path, because a relative one would depend on the folder each
        // later command is started in. If no absolute form can be made, the path stays as typed.
        const std::filesystem::path absolute = std::filesystem::absolute(PathFromUtf8(*values_), ec);
        pool.valuesPath = Utf8Of(ec ? PathFromUtf8(*values_) : absolute);
        values = serial::ValuesFile::Load(PathFromUtf8(pool.valuesPath), pool.length, error);
        if (!values) {
            env.err << "velm serial pool add: " << error << '\n';
            return ExitStatus(rc::Failed);
        }
    }
    // Comes after the load because the check takes the values file as an argument; a pool made
    // without --values passes null instead.
    if (!serial::SerialEncoding::CheckPool(pool, values ? &*values : nullptr, error)) {
        env.err << "velm serial pool add: " << error << '\n';
        return kExitUsage;
    }
    if (models_) {
        const auto models = ReadModels(*models_, error);
        if (!models) {
            env.err << "velm serial pool add: " << error << '\n';
            return kExitUsage;
        }
        // A block the model's flash cannot hold would fail every board of it.
        const std::uint64_t first = pool.address;
        // end is one past the block's last byte. The sums are made in 64 bits so that an end
        // beyond 0xFFFFFFFF stays large instead of wrapping to a small number that would pass the
        // test below.
        const std::uint64_t end = first + serial::SerialEncoding::BlockLength(pool);
        for (const ModelMemoryMap* model : *models) {
            const std::uint64_t flashEnd = std::uint64_t{model->target.flashBase} + model->target.flashSize;
            // Both ends are exclusive, so a block may stop exactly where the flash does: with
            // 0x10000 bytes of flash at 0x08000000, a 16-byte block fits at 0x0800FFF0 but not at
            // 0x0800FFF1. The message subtracts 1 to show last bytes.
            if (first < model->target.flashBase || end > flashEnd) {
                env.err << fmt::format("velm serial pool add: its block {:08X}H to {:08X}H lies outside the flash of "
                                       "{} ({:08X}H to {:08X}H)\n",
                                       first, end - 1, model->displayName, model->target.flashBase, flashEnd - 1);
                return kExitUsage;
            }
            // Joins the table's spellings with commas, each model once and only after the block
            // was found to fit it. Without --model the text stays empty, which ListPools shows as
            // "any".
            pool.models += (pool.models.empty() ? "" : ",") + std::string(model->displayName);
        }
    }
    const auto db = store::LineStore::Open(database_.Url(), error, true);
    if (!db) {
        env.err << "velm serial pool add: " << error << '\n';
        return kExitOutput;
    }
    // A failed AddPool can mean that the database was lost or that it turned the pool down.
    // LastFailureWasLoss tells the two apart, and a loss exits with the same code as a failed
    // Open.
    if (!db->AddPool(pool, error)) {
        env.err << "velm serial pool add: " << error << '\n';
        return db->LastFailureWasLoss() ? kExitOutput : ExitStatus(rc::Failed);
    }
    env.out << fmt::format("Pool {}: {} bytes of {} at {:08X}H{}, values {} to {} step {} ({} values){}\n", pool.name,
                           pool.length, pool.encoding, pool.address, pool.crc32 ? " and a CRC-32" : "",
                           serial::SerialEncoding::Show(pool, pool.start), serial::SerialEncoding::Show(pool, pool.end),
                           pool.step, pool.Size(), pool.models.empty() ? "" : ", for " + pool.models);
    return 0;
}

// Asks the database once and only words the result. Retiring a pool a second time is reported as a
// failure, not passed over, and only Failed leaves the switch, for the error text printed at the
// end.
int SerialCommand::RetirePool(CommandEnv& env)
{
    std::string error;
    const auto db = store::LineStore::Open(database_.Url(), error);
    if (!db) {
        env.err << "velm serial pool retire: " << error << '\n';
        return kExitOutput;
    }
    switch (db->RetirePool(name_, error)) {
    case store::LineStore::RetireResult::Done:
        env.out << "Retired pool " << name_ << ": it hands out no new values; its values and records stay\n";
        return 0;
    case store::LineStore::RetireResult::RetiredAlready:
        env.err << "velm serial pool retire: pool " << name_ << " is retired already\n";
        return ExitStatus(rc::Failed);
    case store::LineStore::RetireResult::NoPool:
        env.err << "velm serial pool retire: there is no pool " << name_ << '\n';
        return ExitStatus(rc::Failed);
    case store::LineStore::RetireResult::Failed:
        break;
    }
    env.err << "velm serial pool retire: " << error << '\n';
    return kExitOutput;
}

int SerialCommand::ListPools(CommandEnv& env)
{
    std::string error;
    const auto db = store::LineStore::Open(database_.Url(), error);
    std::vector<store::PoolDefinition> pools;
    // db is tested first, so the listing is not attempted through a null pointer; both failures
    // share one message and one exit code.
    if (!db || !db->ListPools(pools, error)) {
        env.err << "velm serial pool list: " << error << '\n';
        return kExitOutput;
    }
    env.out << fmt::format("{:<16} {:<8} {:<9} {:>6} {:>5} {:<14} {:>10} {}\n", "POOL", "ENCODING", "ADDRESS",
                           "LENGTH", "CRC", "NEXT", "LEFT", "MODELS");
    // A retired pool shows 0 left even if part of its range was never used, because it hands out
    // no new values. A pool that ran out shows a dash, as there is no next value to name.
    for (const auto& pool : pools)
        env.out << fmt::format("{:<16} {:<8} {:08X}H {:>6} {:>5} {:<14} {:>10} {}\n", pool.name, pool.encoding,
                               pool.address, pool.length, pool.crc32 ? "yes" : "no",
                               pool.retired                 ? "retired"
                               : pool.Remaining() > 0 ? serial::SerialEncoding::Show(pool, pool.next)
                                                            : "-",
                               pool.retired ? 0 : pool.Remaining(), pool.models.empty() ? "any" : pool.models);
    return 0;
}

// Serves both list and export: the flag picks the command name in messages and either the table or
// the machine-readable rows. The database is opened once here and handed on to ExportRecords when
// the records are wanted.
int SerialCommand::ListValues(CommandEnv& env, bool exporting)
{
    const char* command = exporting ? "velm serial export" : "velm serial list";
    // The two flags are equal both when neither is given and when both are, so one comparison
    // refuses the two mistakes, before the database is opened.
    if (exporting && csv_ == json_) {
        env.err << command << ": choose one of --csv and --json\n";
        return kExitUsage;
    }
    std::string error;
    const auto db = store::LineStore::Open(database_.Url(), error);
    if (!db) {
        env.err << command << ": " << error << '\n';
        return kExitOutput;
    }
    // The error text carries the reason for a missing pool: if it is still empty, the lookup
    // worked and there is no such pool, which exits as failed; otherwise the database could not
    // answer, which exits with kExitOutput.
    const auto pool = db->FindPool(name_, error);
    if (pool && exporting && records_)
        return ExportRecords(env, *db, *pool);
    std::vector<store::ValueRow> rows;
    if (!pool || !db->ListValues(name_, rows, error)) {
        env.err << command << ": " << (error.empty() ? "there is no pool " + name_ : error) << '\n';
        return error.empty() ? ExitStatus(rc::Failed) : kExitOutput;
    }
    if (!exporting) {
        env.out << fmt::format("{:<14} {:<9} {:<24} {:<16} {:<20} {}\n", "VALUE", "STATUS", "UID", "STATION",
                               "UPDATED", "REASON");
        for (const auto& row : rows)
            env.out << fmt::format("{:<14} {:<9} {:<24} {:<16} {:<20} {}\n",
                                   serial::SerialEncoding::Show(*pool, row.value), row.status, row.chipUid,
                                   row.station, row.updatedAt, row.reason);
        return 0;
    }
    // The order of these names is the order of the arguments in the row below and of the JSON
    // keys, so a new column has to go into all three at the same place.
    if (csv_)
        env.out << "pool,value,shown,status,uid,station,job_id,reserved_at,updated_at,reason,voided_by,voided_at\n";
    for (const auto& row : rows) {
        const std::string shown = serial::SerialEncoding::Show(*pool, row.value);
        if (csv_) {
            // Free text goes through CsvField, while the status and the times are written as they
            // are; those must stay free of commas, quotes and line breaks for the columns to line
            // up.
            env.out << fmt::format("{},{},{},{},{},{},{},{},{},{},{},{}\n", host::RecordFile::CsvField(pool->name),
                                   row.value, host::RecordFile::CsvField(shown), row.status,
                                   host::RecordFile::CsvField(row.chipUid), host::RecordFile::CsvField(row.station),
                                   host::RecordFile::CsvField(row.jobId), row.reservedAt, row.updatedAt,
                                   host::RecordFile::CsvField(row.reason), host::RecordFile::CsvField(row.voidedBy),
                                   row.voidedAt);
        } else {
            // ordered_json keeps the keys in the order given here, where plain json would sort
            // them by name. The value appears twice, as the raw number and in the pool's own form.
            const nlohmann::ordered_json object = {
                {"pool", pool->name},       {"value", row.value},       {"shown", shown},
                {"status", row.status},     {"uid", row.chipUid},       {"station", row.station},
                {"job_id", row.jobId},      {"reserved_at", row.reservedAt}, {"updated_at", row.updatedAt},
                {"reason", row.reason},     {"voided_by", row.voidedBy}, {"voided_at", row.voidedAt}};
            // The indent of -1 keeps the object on one line, as JSON Lines needs. With replace,
            // invalid UTF-8 becomes the replacement character; the default handler would throw in
            // the middle of the export.
            env.out << object.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << '\n';
        }
    }
    return 0;
}

// ListValues calls this with the store open, the pool found and exactly one of csv_ and json_ set,
// so none of that is checked again. As the pool is known to exist, a failed listing exits with
// kExitOutput.
int SerialCommand::ExportRecords(CommandEnv& env, store::LineStore& db, const store::PoolDefinition& pool)
{
    std::string error;
    std::vector<store::BoardRecord> records;
    if (!db.ListRecords(pool.name, records, error)) {
        env.err << "velm serial export: " << error << '\n';
        return kExitOutput;
    }
    if (csv_)
        env.out << "time,station,port,model,uid,sha256,patched_sha256,pool,value,shown,code,result,seconds\n";
    for (const auto& r : records) {
        const std::string shown = serial::SerialEncoding::Show(pool, r.value);
        if (csv_) {
            // The seconds get three decimals here, so 12.5 is written as 12.500, while the JSON
            // form holds the number itself.
            env.out << fmt::format("{},{},{},{},{},{},{},{},{},{},{},{},{:.3f}\n", r.time, host::RecordFile::CsvField(r.station),
                                   host::RecordFile::CsvField(r.port), host::RecordFile::CsvField(r.model), host::RecordFile::CsvField(r.uid), r.imageSha256,
                                   r.patchedSha256, host::RecordFile::CsvField(r.pool), r.value, host::RecordFile::CsvField(shown), r.code,
                                   host::RecordFile::CsvField(r.result), r.seconds);
        } else {
            const nlohmann::ordered_json object = {
                {"time", r.time},          {"station", r.station},   {"port", r.port},
                {"model", r.model},        {"uid", r.uid},           {"sha256", r.imageSha256},
                {"patched_sha256", r.patchedSha256}, {"pool", r.pool}, {"value", r.value},
                {"shown", shown},          {"code", r.code},         {"result", r.result},
                {"seconds", r.seconds}};
            env.out << object.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << '\n';
        }
    }
    return 0;
}

// The pool has to be found before VALUE can be read, because its encoding and format decide what
// the text means. The store then reports through VoidResult whether that value could be voided.
int SerialCommand::VoidValue(CommandEnv& env)
{
    // The login is looked up only without --by. UserLogin does not return empty text, so the test
    // for an empty name below can only catch a --by given with nothing in it.
    const std::string by = by_ ? *by_ : UserLogin();
    // ListValues prints the reason as part of a table row, where a line break would split the row
    // in two.
    if (store::HasControlCharacter(reason_) || store::HasControlCharacter(by)) {
        env.err << "velm serial void: --reason and --by must not hold control characters\n";
        return kExitUsage;
    }
    if (by.empty()) {
        env.err << "velm serial void: --by needs a name\n";
        return kExitUsage;
    }
    std::string error;
    const auto db = store::LineStore::Open(database_.Url(), error);
    if (!db) {
        env.err << "velm serial void: " << error << '\n';
        return kExitOutput;
    }
    const auto pool = db->FindPool(name_, error);
    if (!pool) {
        env.err << "velm serial void: " << (error.empty() ? "there is no pool " + name_ : error) << '\n';
        return error.empty() ? ExitStatus(rc::Failed) : kExitOutput;
    }
    // Only in the pool's own form: a hex pool's "10" is 0x10, never ten.
    const std::optional<std::int64_t> value = serial::SerialEncoding::Parse(*pool, value_);
    if (!value) {
        // The pool's first value serves as a sample of the expected form: with the template
        // VA1-{:06} and a start of 0 that is VA1-000000.
        env.err << "velm serial void: '" << value_ << "' is not a value of pool " << name_ << ", which writes them as "
                << serial::SerialEncoding::Show(*pool, pool->start) << '\n';
        return ExitStatus(rc::Failed);
    }
    const std::string shown = serial::SerialEncoding::Show(*pool, *value);
    // Handed to Void for the earlier state of the row. It is read only in the VoidAlready case, to
    // say who voided the value, when and why.
    store::ValueRow before;
    switch (db->Void(name_, *value, reason_, by, host::RecordFile::UtcText(std::chrono::system_clock::now()), before,
                     error)) {
    case store::LineStore::VoidResult::Done:
        env.out << fmt::format("Voided {} of pool {}: {}\n", shown, name_, reason_);
        return 0;
    case store::LineStore::VoidResult::NotInUse:
        env.err << "velm serial void: pool " << name_ << " has no value " << shown << " in use\n";
        return ExitStatus(rc::Failed);
    case store::LineStore::VoidResult::VoidAlready:
        env.err << "velm serial void: " << shown << " of pool " << name_ << " is void already"
                << (before.voidedBy.empty() ? "" : ", voided by " + before.voidedBy + " at " + before.voidedAt) << ": "
                << before.reason << '\n';
        return ExitStatus(rc::Failed);
    case store::LineStore::VoidResult::Failed:
        break;
    }
    env.err << "velm serial void: " << error << '\n';
    // Only VoidResult::Failed gets here. A lost database exits like one that could not be opened,
    // and other failures exit as failed.
    return db->LastFailureWasLoss() ? kExitOutput : ExitStatus(rc::Failed);
}

// The journal's path comes from the identity of the opened database, not from the URL text, so the
// database must open before the journal can be found.
int SerialCommand::Replay(CommandEnv& env)
{
    std::string error;
    const auto db = store::LineStore::Open(database_.Url(), error);
    if (!db) {
        env.err << "velm serial replay: " << error << '\n';
        return kExitOutput;
    }
    const std::filesystem::path journal = host::SerialJournal::PathFor(db->Identity());
    std::string notice;
    const int written = host::SerialJournal::Replay(journal, *db, error, notice);
    // This notice and the one about other journals come before the result is judged, so they are
    // seen even when the replay failed. Neither changes the exit code.
    if (!notice.empty())
        env.err << "velm serial replay: " << notice << '\n';
    if (const std::string others = host::SerialJournal::OthersAtSameUrl(journal, *db); !others.empty())
        env.err << "velm serial replay: " << others << '\n';
    // A negative count marks a failed replay. Zero is a success and is reported as "Wrote 0
    // boards".
    if (written < 0) {
        env.err << "velm serial replay: cannot replay the journal " << Utf8Of(journal) << ": " << error << '\n';
        return kExitOutput;
    }
    env.out << fmt::format("Wrote {} board{} from the journal {} to the database\n", written, written == 1 ? "" : "s",
                           Utf8Of(journal));
    return 0;
}

} // namespace velm::cli
