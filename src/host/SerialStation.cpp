// SPDX-License-Identifier: Apache-2.0
#include "host/SerialStation.h"

#include "chip/UniqueIdHex.h"
#include "context/ProgrammingContext.h"
#include "host/BoardJob.h"
#include "host/RecordFile.h"
#include "host/SerialJournal.h"
#include "platform/PathText.h"
#include "platform/Platform.h"
#include "serial/SerialEncoding.h"
#include "serial/SerialPatch.h"

#include <fmt/format.h>

#include <chrono>
#include <random>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace velm::host {

std::string DefaultStationName()
{
#ifdef _WIN32
    wchar_t name[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
    if (::GetComputerNameW(name, &size) != 0) {
        std::string text;
        for (DWORD i = 0; i < size; ++i)
            text += name[i] < 0x80 ? static_cast<char>(name[i]) : '_';
        return text;
    }
#else
    char name[256] = {};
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
    session_ = fmt::format("{:08x}{:08x}", random(), random());
}

void SerialStation::NoteLoss(const std::string& cause)
{
    const std::lock_guard lock(causeMutex_);
    if (lossCause_.empty())
        lossCause_ = cause;
    lost_ = true;
}

std::string SerialStation::LossCause() const
{
    const std::lock_guard lock(causeMutex_);
    return lossCause_;
}

std::string SerialStation::NewJobId() { return fmt::format("{}/{}/{}", station_, session_, ++jobs_); }

ResultCode SerialStation::Reserve(ProgrammingContext& context, Platform& platform, SerialClaim& claim)
{
    std::string error;
    // The connect may have lowered the flash size to what this chip has.
    if (!serial::SerialPatch::Check(pool_, context, error)) {
        platform.AppendCauseLog("Serial number: " + error);
        return rc::Failed;
    }
    const std::string uid = UniqueIdHex(context.uniqueId);
    if (uid.empty()) {
        platform.AppendCauseLog("Serial number: the chip's unique ID is not known, so no value is bound to it");
        return rc::Failed;
    }
    claim.jobId = NewJobId();
    const auto reservation =
        store_.Reserve(pool_.name, uid, claim.jobId, station_, RecordFile::UtcText(std::chrono::system_clock::now()),
                       error);
    if (!reservation) {
        if (store_.LastFailureWasLoss())
            NoteLoss(error);
        platform.AppendCauseLog("Serial number: " + error);
        return rc::Failed;
    }
    claim.reserved = true;
    claim.value = reservation->value;
    claim.shown = serial::SerialEncoding::Show(pool_, claim.value);
    const std::vector<std::uint8_t> block = serial::SerialEncoding::Block(pool_, claim.value, Values(), error);
    if (block.empty()) {
        platform.AppendCauseLog("Serial number: " + error);
        return rc::Failed;
    }
    serial::SerialPatch::Apply(pool_, block, context);
    claim.patchedSha256 = serial::SerialPatch::DefinedSha256(context);
    platform.AppendLog(fmt::format("Serial number {} from pool {} at {:08X}H{}", claim.shown, pool_.name,
                                   pool_.address, reservation->again ? ", this chip's own" : ""));
    return rc::Ok;
}

void SerialStation::Finish(const SerialClaim& claim, const BoardOutcome& outcome, const std::string& imageSha256)
{
    store::BoardRecord record;
    record.time = RecordFile::UtcText(std::chrono::system_clock::now());
    record.station = station_;
    record.port = outcome.port;
    record.model = outcome.model;
    record.uid = outcome.uid;
    record.imageSha256 = imageSha256;
    record.patchedSha256 = claim.patchedSha256;
    record.pool = pool_.name;
    record.value = claim.value;
    record.code = CodeValue(outcome.code);
    record.result = outcome.message;
    record.seconds = outcome.seconds;
    record.jobId = claim.jobId;
    std::string error;
    if (store_.Finish(record, outcome.code == rc::Ok, error))
        return;
    std::string kept;
    if (store_.LastFailureWasLoss()) {
        NoteLoss(error);
        // Nothing is lost: the next run with this database writes it there.
        std::string journalError;
        if (!journal_.empty() && SerialJournal::Append(journal_, record, outcome.code == rc::Ok, journalError)) {
            ++journalled_;
            kept = "; kept in the journal " + Utf8Of(journal_);
        } else if (!journal_.empty()) {
            kept = "; " + journalError;
        }
    }
    if (onProblem_)
        onProblem_(fmt::format("could not mark serial number {} of the board at {} ({}): {}{}", claim.shown,
                               outcome.port, outcome.code == rc::Ok ? "verified" : "failed", error, kept));
}

} // namespace velm::host
