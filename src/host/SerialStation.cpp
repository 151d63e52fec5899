// SPDX-License-Identifier: Apache-2.0
#include "host/SerialStation.h"

#include "chip/UniqueIdHex.h"
#include "context/ProgrammingContext.h"
#include "host/BoardJob.h"
#include "host/RecordFile.h"
#include "host/SerialJournal.h"
#include "jobs/FlashPlan.h"
#include "platform/PathText.h"
#include "platform/Platform.h"
#include "serial/SerialEncoding.h"
#include "serial/SerialPatch.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <random>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace velm::host {

// Gives each board one value from every pool and reports how the board ended. Reserve refuses
// unfit boards first, then takes the values in one store call, patches their blocks into the
// context and fills the claim. Finish marks every value of that claim in the store, or in the
// journal when the store does not take the mark. A chip's UID stays in hand from Reserve until
// Finish, so a claim with reserved set needs Finish even when Reserve returned a failure.
// DefaultStationName falls back to a fixed word when the system gives no name.
std::string DefaultStationName()
{
#ifdef _WIN32
    wchar_t name[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
    if (::GetComputerNameW(name, &size) != 0) {
        std::string text;
        // Each unit outside ASCII becomes an underscore, so the name needs no further encoding.
        for (DWORD i = 0; i < size; ++i)
            text += name[i] < 0x80 ? static_cast<char>(name[i]) : '_';
        return text;
    }
#else
    char name[256] = {};
    // The last byte is kept out of the call and stays zero, so a name cut to fit still ends.
    if (::gethostname(name, sizeof name - 1) == 0 && name[0] != '\0')
        return name;
#endif
    return "station";
}

SerialStation::SerialStation(store::LineStore& store, store::PoolDefinition pool,
                             std::optional<serial::ValuesFile> values, std::string station,
                             std::function<void(const std::string&)> onProblem, std::filesystem::path journal)
    : store_(store), pool_(std::move(pool)), values_(std::move(values)), station_(std::move(station)),
      onProblem_(std::move(onProblem)), journal_(std::move(journal))
{
    // One random session per command, so that job ids of stations that share
    // a name, or of runs of one station, never meet.
    std::random_device random;
    // Two draws, each padded to eight hex digits, make a session of sixteen characters.
    session_ = fmt::format("{:08x}{:08x}", random(), random());
}

// The first cause is kept and later ones do not replace it; each call raises the flag.
void SerialStation::NoteLoss(const std::string& cause)
{
    const std::lock_guard lock(causeMutex_);
    if (lossCause_.empty())
        lossCause_ = cause;
    lost_ = true;
}

std::string SerialStation::LossCause() const
{
    // The text is copied under the lock, so the caller's string does not change when another
    // thread notes a loss.
    const std::lock_guard lock(causeMutex_);
    return lossCause_;
}

// Further pools must be added before the first board starts: Reserve and Finish read more_ without
// a lock and pair its index with that of claim.more.
void SerialStation::AddPool(store::PoolDefinition pool, std::optional<serial::ValuesFile> values)
{
    more_.push_back({std::move(pool), std::move(values)});
}

// The constructor's pool comes first. The pointers lead into this object and may dangle once
// another pool is added.
std::vector<const store::PoolDefinition*> SerialStation::Pools() const
{
    std::vector<const store::PoolDefinition*> pools{&pool_};
    for (const auto& further : more_)
        pools.push_back(&further.pool);
    return pools;
}

// Every pool must fit. An empty model list fits any board, while an unknown model fits no pool
// that has a list.
bool SerialStation::CheckModel(const ProgrammingContext& context, std::string& error) const
{
    const std::string model = ModelName(context.chipId);
    for (const store::PoolDefinition* pool : Pools()) {
        bool fits = pool->models.empty();
        // Walks the comma-separated list. For "A1,B2" and model B2, the first pass compares "A1"
        // and moves start to 3; the second finds no comma, takes the list's length 5 as the end
        // and matches "B2". Entries are compared whole and spaces are not trimmed.
        for (std::size_t start = 0; !fits && start <= pool->models.size();) {
            const std::size_t comma = std::min(pool->models.find(',', start), pool->models.size());
            fits = !model.empty() && pool->models.compare(start, comma - start, model) == 0;
            start = comma + 1;
        }
        if (!fits) {
            error = fmt::format("pool {} is for {} boards, not the {} at {}", pool->name, pool->models,
                                model.empty() ? "unknown model" : model,
                                context.port.empty() ? "this port" : context.port);
            return false;
        }
    }
    return true;
}

// The counter is raised first, so a session's ids end in 1, 2, 3 and so on.
std::string SerialStation::NewJobId() { return fmt::format("{}/{}/{}", station_, session_, ++jobs_); }

ResultCode SerialStation::Reserve(ProgrammingContext& context, Platform& platform, SerialClaim& claim)
{
    std::string error;
    // The connect may have lowered the flash size to what this chip has.
    if (!CheckModel(context, error)) {
        platform.AppendCauseLog("Serial number: " + error);
        return rc::Failed;
    }
    // All pools are checked before any value is taken, so a bad fit in the last one uses up
    // nothing in the first.
    for (const store::PoolDefinition* pool : Pools())
        if (!serial::SerialPatch::Check(*pool, context, error)) {
            platform.AppendCauseLog("Serial number: " + error);
            return rc::Failed;
        }
    // Whatever else refuses the board before its erase refuses it before a
    // value is taken: the image's own bytes must fit this chip too.
    if (const auto refusal = CheckImageRange(context)) {
        platform.AppendCauseLog(refusal->line);
        return refusal->code;
    }
    const std::string uid = UniqueIdHex(context.uniqueId);
    if (uid.empty()) {
        platform.AppendCauseLog("Serial number: the chip's unique ID is not known, so no value is bound to it");
        return rc::Failed;
    }
    // Two boards that tell one UID would both get the chip's value.
    {
        const std::lock_guard lock(inHandMutex_);
        // When the UID is already there emplace changes nothing and points to the other board's
        // entry, whose port goes into the message.
        const auto [at, fresh] = inHand_.emplace(uid, context.port);
        if (!fresh) {
            platform.AppendCauseLog(fmt::format("Serial number: the chip UID {} is at {} and at {} at once; no value "
                                                "is given to the board at {}",
                                                uid, at->second, context.port, context.port));
            return rc::Failed;
        }
    }
    // Set only after the UID was entered, so the claim of a refused twin does not name the entry
    // of the board already in hand.
    claim.uid = uid;
    claim.jobId = NewJobId();
    // A job id is taken once per value: the further pools' carry their name.
    std::vector<std::string> names{pool_.name}, jobIds{claim.jobId};
    for (const auto& further : more_) {
        names.push_back(further.pool.name);
        jobIds.push_back(claim.jobId + "/" + further.pool.name);
    }
    const auto reservations =
        store_.ReserveAll(names, uid, jobIds, station_, RecordFile::UtcText(std::chrono::system_clock::now()), error);
    const std::optional<store::Reservation> reservation =
        reservations ? std::optional(reservations->front()) : std::nullopt;
    if (!reservation) {
        // Nothing was reserved, so the UID is let go here and the chip can be tried again.
        Release(uid);
        if (store_.LastFailureWasLoss())
            NoteLoss(error);
        platform.AppendCauseLog("Serial number: " + error);
        return rc::Failed;
    }
    // Set before the encoding below, which can still fail. The caller can then tell a board that
    // holds values from one refused before any were taken.
    claim.reserved = true;
    claim.value = reservation->value;
    claim.version = reservation->version;
    claim.shown = serial::SerialEncoding::Show(pool_, claim.value);
    // Every value taken is marked at Finish, whatever happens from here.
    for (std::size_t i = 0; i < more_.size(); ++i)
        claim.more.push_back({(*reservations)[i + 1].value,
                              serial::SerialEncoding::Show(more_[i].pool, (*reservations)[i + 1].value), jobIds[i + 1],
                              (*reservations)[i + 1].version});
    const std::vector<std::uint8_t> block = serial::SerialEncoding::Block(pool_, claim.value, Values(), error);
    // An empty block is how the encoding reports failure; the value stays reserved and is marked
    // failed at Finish.
    if (block.empty()) {
        platform.AppendCauseLog("Serial number: " + error);
        return rc::Failed;
    }
    serial::SerialPatch::Apply(pool_, block, context);
    if (pool_.encoding == "bytes") // a mismatch there names the block, never its bytes
        context.hiddenBlocks.push_back({pool_.address, static_cast<std::uint32_t>(block.size()), "pool " + pool_.name});
    platform.AppendLog(fmt::format("Serial number {} from pool {} at {:08X}H{}", claim.shown, pool_.name,
                                   pool_.address, reservation->again ? ", this chip's own" : ""));
    for (std::size_t i = 0; i < more_.size(); ++i) {
        const store::PoolDefinition& pool = more_[i].pool;
        const store::Reservation& taken = (*reservations)[i + 1];
        const std::vector<std::uint8_t> further = serial::SerialEncoding::Block(
            pool, taken.value, more_[i].values ? &*more_[i].values : nullptr, error);
        // Blocks of earlier pools are already in the context here, so the failure must stop the
        // board.
        if (further.empty()) {
            platform.AppendCauseLog("Serial number: " + error);
            return rc::Failed;
        }
        serial::SerialPatch::Apply(pool, further, context);
        if (pool.encoding == "bytes")
            context.hiddenBlocks.push_back({pool.address, static_cast<std::uint32_t>(further.size()), "pool " + pool.name});
        platform.AppendLog(fmt::format("Serial number {} from pool {} at {:08X}H{}", claim.more[i].shown, pool.name,
                                       pool.address, taken.again ? ", this chip's own" : ""));
    }
    // Taken after the last block is applied, so that it covers the values of all pools.
    claim.patchedSha256 = serial::SerialPatch::DefinedSha256(context);
    // Joined last because the log line for the first pool shows claim.shown while it still holds
    // that pool's value alone. Values 1001 and A7 end up as "1001 A7".
    for (const auto& further : claim.more)
        claim.shown += " " + further.shown;
    return rc::Ok;
}

void SerialStation::Release(const std::string& uid)
{
    const std::lock_guard lock(inHandMutex_);
    inHand_.erase(uid);
}

// Tries every pool even after one fails, and joins the failures with semicolons. False means that
// at least one mark is neither in the store nor in the journal.
bool SerialStation::Finish(const SerialClaim& claim, const BoardOutcome& outcome, const std::string& imageSha256,
                           std::string& failure)
{
    Release(claim.uid);
    // The text is made anew because claim.shown may by now hold the values of all pools.
    const SerialValue first{claim.value, serial::SerialEncoding::Show(pool_, claim.value), claim.jobId, claim.version};
    bool kept = FinishOne(pool_, first, claim, outcome, imageSha256, failure);
    for (std::size_t i = 0; i < claim.more.size() && i < more_.size(); ++i) {
        std::string further;
        if (!FinishOne(more_[i].pool, claim.more[i], claim, outcome, imageSha256, further)) {
            failure += (failure.empty() ? "" : "; ") + further;
            kept = false;
        }
    }
    return kept;
}

bool SerialStation::FinishOne(const store::PoolDefinition& pool, const SerialValue& taken, const SerialClaim& claim,
                              const BoardOutcome& outcome, const std::string& imageSha256, std::string& failure)
{
    store::BoardRecord record;
    // This is the time of finishing, not that of the reservation.
    record.time = RecordFile::UtcText(std::chrono::system_clock::now());
    record.station = station_;
    record.port = outcome.port;
    record.model = outcome.model;
    record.uid = outcome.uid;
    record.imageSha256 = imageSha256;
    record.patchedSha256 = claim.patchedSha256;
    record.pool = pool.name;
    record.value = taken.value;
    record.version = taken.version;
    record.code = CodeValue(outcome.code);
    record.result = outcome.message;
    record.seconds = outcome.seconds;
    record.jobId = taken.jobId;
    // Any code other than Ok marks the value as failed.
    const bool verified = outcome.code == rc::Ok;
    std::string error;
    if (store_.Finish(record, verified, error))
        return true;
    // Refused or lost alike: a board is never told as done without its row
    // somewhere, and a database that refuses a mark gets no new board.
    NoteLoss(error);
    const std::string what = fmt::format("could not mark serial number {} of the board at {} ({}): {}", taken.shown,
                                         outcome.port, verified ? "verified" : "failed", error);
    // This text stands when there is no journal path, since Append is then not called; a failing
    // Append puts its own cause in its place.
    std::string journalError = "no journal to keep it in";
    if (!journal_.empty() && SerialJournal::Append(journal_, store_, record, verified, journalError)) {
        ++journalled_;
        if (onProblem_)
            onProblem_(what + "; kept in the journal " + Utf8Of(journal_));
        // A journalled mark counts as kept and leaves failure untouched, but the loss noted above
        // remains.
        return true;
    }
    failure = what + "; " + journalError;
    if (onProblem_)
        onProblem_(failure);
    return false;
}

} // namespace velm::host
