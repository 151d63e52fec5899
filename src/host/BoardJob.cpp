// SPDX-License-Identifier: Apache-2.0
#include "host/BoardJob.h"

#include "device/UsbOpenErrorText.h"
#include "host/SerialStation.h"
#include "jobs/JobRunner.h"
#include "chip/ModelTable.h"
#include "chip/UniqueIdHex.h"
#include "platform/PathText.h"

#include <fmt/format.h>

#include <algorithm>
#include <thread>

namespace velm::host {
namespace {

// Takes one job through one board and turns the outcomes of several boards into a status code and
// text. Prepare sends the start event and fills the board's context; Run or Refuse comes next, and
// both end in Finish, which builds the outcome and sends the result event. Each run owns its
// context and platform but holds the backend, job and sink by reference, so these must outlive it.
// RunBoardsInParallel gives every run a thread, so whatever the runs share is used concurrently.
constexpr const char* kLeftTheBusCause = "left the bus";
constexpr const char* kProtectedCause = "read-protected";

// The few words on what went wrong beyond the code, as the runner learned them.
std::string CauseName(ResultCode code, UsbOpenError openError, DeviceFault fault)
{
    // A stopped job gets no cause, even when the runner has recorded a fault.
    if (code == rc::Ok || code == rc::Stopped)
        return {};
    // For a failed open only the open error counts and the fault is ignored. None and Other say
    // nothing useful, so they give an empty cause.
    if (code == rc::OpenUsbFailed)
        return openError == UsbOpenError::None || openError == UsbOpenError::Other
                   ? std::string()
                   : std::string(UsbOpenStateName(openError));
    if (fault == DeviceFault::LeftTheBus)
        return kLeftTheBusCause;
    // Kept protection explains a failed read only; with another code the cause stays empty.
    if (fault == DeviceFault::ProtectionKept && code == rc::ReadFailed)
        return kProtectedCause;
    return {};
}

// Finds the fix from the cause text, because an outcome stores no error value. The texts must
// therefore be the ones CauseName produces; one that matches nothing, such as a note from the
// serial station, gets an empty fix.
std::string CauseFix(const std::string& cause)
{
    if (cause == kLeftTheBusCause)
        return "plug the board in again and run the job again";
    if (cause == kProtectedCause)
        return "run again with --yes to remove the protection, which erases the flash";
    for (const UsbOpenError error : {UsbOpenError::NoPermission, UsbOpenError::Busy, UsbOpenError::NoDriver,
                                     UsbOpenError::Gone})
        if (cause == UsbOpenStateName(error))
            return std::string(UsbOpenFix(error));
    return {};
}

} // namespace

std::string ResultText(ResultCode code) { return code == rc::Ok ? "PASS" : std::string(ResultMessage(code)); }

std::string ModelName(std::uint16_t chipId)
{
    for (const auto& row : kModelTable)
        if (row.chipId == chipId)
            return std::string(row.displayName);
    return {};
}

// The members depend on their declaration order: entry_ takes over the parameter, port_ is read
// from entry_, and platform_ is built with port_. Moving one of them in the class would read a
// member before it is set.
BoardJobRun::BoardJobRun(UsbBackend& backend, const BoardJob& job, std::optional<DeviceEntry> entry, int position,
                         JobEventSink& sink, BoardPlatform::Clock clock)
    : backend_(backend), job_(job), entry_(std::move(entry)), port_(entry_ ? entry_->port : std::string()),
      sink_(sink), platform_(port_, sink, job.answers, position, std::move(clock)),
      context_(std::make_unique<ProgrammingContext>())
{
}

BoardJobRun::~BoardJobRun() = default;

bool BoardJobRun::Prepare(std::string& error)
{
    // Run and Refuse both measure their seconds from here, so the time includes the preparation
    // and any wait before the run. Prepare must therefore come first.
    started_ = std::chrono::steady_clock::now();
    sink_.Start({job_.command, port_, entry_ ? ModelName(entry_->chipId) : std::string(),
                 job_.image ? std::optional(Utf8Of(*job_.image)) : std::nullopt, job_.imageSha256});
    if (entry_) {
        context_->SelectTargetProfile(entry_->chipId);
        context_->usbIndex = static_cast<std::uint32_t>(entry_->index);
        context_->port = entry_->port;
    } else {
        // With no board the prepare callback still runs, on a context whose chip ID is 0.
        context_->chipId = 0;
    }
    // A job without a prepare callback counts as prepared.
    return !job_.prepare || job_.prepare(*context_, platform_, error);
}

BoardOutcome BoardJobRun::Run(const std::atomic<bool>* stop)
{
    context_->jobKind = job_.jobKind;
    ResultCode code = rc::Ok;
    std::string cause;
    std::string causeLine;
    // Declared outside the block because the runner's hook fills it by reference and it is read
    // after the runner is gone.
    SerialClaim claim;
    {
        // The block ends the runner's life before the result is reported, so its open error, fault
        // and cause line are copied out inside it.
        JobRunner runner(*context_, platform_, backend_);
        runner.SetStopFlag(stop);
        runner.SetProtectionAdvice(kYesAdvice);
        if (job_.serial != nullptr)
            runner.SetBeforeSteps([&](Platform& platform) { return job_.serial->Reserve(*context_, platform, claim); });
        code = runner.RunJob();
        cause = CauseName(code, runner.LastOpenError(), runner.LastFault());
        causeLine = runner.LastCause();
    }
    // Flushed here so that progress still held by the platform comes before the result event.
    platform_.FlushProgress();
    // A job that ended before its value was reserved has nothing to mark.
    if (job_.serial != nullptr && claim.reserved) {
        // The value's mark and the board's row are written before the board's
        // result is told, so that a reader of the result finds them.
        BoardOutcome done;
        done.port = port_;
        done.model = entry_ ? ModelName(entry_->chipId) : std::string();
        done.uid = UniqueIdHex(context_->uniqueId);
        done.code = code;
        done.message = ResultText(code);
        done.causeLine = causeLine;
        done.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
        std::string unkept;
        // Finish stands first in the condition so that it runs for failed jobs as well. Only a
        // pass is turned into a failure; a job that failed already keeps its own code and cause.
        if (!job_.serial->Finish(claim, done, job_.imageSha256.value_or(""), unkept) && code == rc::Ok) {
            // Neither the database nor the journal holds its mark: not a pass.
            code = rc::Failed;
            cause = unkept;
        }
    }
    return Finish(code, ResultText(code), std::move(cause), claim.reserved ? claim.shown : std::string(),
                  std::move(causeLine));
}

BoardOutcome BoardJobRun::Refuse(const std::string& error, ResultCode code) { return Finish(code, error); }

BoardOutcome BoardJobRun::Finish(ResultCode code, const std::string& message, std::string cause,
                                 std::string serial, std::string causeLine)
{
    BoardOutcome outcome;
    outcome.port = port_;
    outcome.model = entry_ ? ModelName(entry_->chipId) : std::string();
    outcome.uid = UniqueIdHex(context_->uniqueId);
    outcome.cause = std::move(cause);
    outcome.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
    outcome.serial = std::move(serial);
    outcome.causeLine = std::move(causeLine);
    // An empty serial or cause line becomes nullopt in the event, while the outcome keeps the
    // empty string.
    JobResultEvent event{code,
                         message,
                         outcome.port,
                         outcome.model,
                         outcome.uid,
                         job_.imageSha256,
                         outcome.seconds,
                         outcome.serial.empty() ? std::nullopt : std::optional(outcome.serial),
                         outcome.causeLine.empty() ? std::nullopt : std::optional(outcome.causeLine)};
    // A result that could not be kept is a failure, on every side alike.
    sink_.Keep(event);
    // Code and message are copied back after Keep, which may have changed them, so the returned
    // outcome agrees with the event sent next.
    outcome.code = event.code;
    outcome.message = event.message;
    sink_.Result(event);
    return outcome;
}

std::vector<BoardOutcome> RunBoardsInParallel(const std::vector<std::unique_ptr<BoardJobRun>>& runs,
                                              const std::atomic<bool>* stop)
{
    // Sized before the threads start, so each thread writes its own element and needs no lock. The
    // index is captured by value because the loop goes on changing it.
    std::vector<BoardOutcome> outcomes(runs.size());
    std::vector<std::thread> workers;
    workers.reserve(runs.size());
    for (std::size_t i = 0; i < runs.size(); ++i)
        workers.emplace_back([&, i] { outcomes[i] = runs[i]->Run(stop); });
    // The threads write into a local vector, so all must be joined before it is returned.
    for (auto& worker : workers)
        worker.join();
    return outcomes;
}

ResultCode FirstFailure(const std::vector<BoardOutcome>& outcomes)
{
    // First means list order, not the order in which the boards failed.
    for (const auto& outcome : outcomes)
        if (outcome.code != rc::Ok)
            return outcome.code;
    return rc::Ok;
}

std::string FormatSummary(const std::vector<BoardOutcome>& outcomes)
{
    const auto resultText = [](const BoardOutcome& o) {
        return o.cause.empty() ? o.message : fmt::format("{} ({})", o.message, o.cause);
    };
    // The starting widths are the lengths of the headings: PORT 4, MODEL 5, UID 3, RESULT 6.
    std::size_t portWidth = 4, modelWidth = 5, uidWidth = 3, resultWidth = 6;
    bool anyCause = false;
    for (const auto& o : outcomes) {
        portWidth = std::max(portWidth, o.port.size());
        modelWidth = std::max(modelWidth, o.model.size());
        uidWidth = std::max(uidWidth, o.uid.size());
        resultWidth = std::max(resultWidth, resultText(o).size());
        anyCause = anyCause || !o.causeLine.empty();
    }
    // The cause column is there only when a board has a cause, so that a
    // table of passes reads as it always did.
    const auto row = [&](const std::string& port, const std::string& model, const std::string& uid,
                         const std::string& result, const std::string& seconds, const std::string& cause) {
        std::string line = fmt::format("{:<{}}  {:<{}}  {:<{}}  {:<{}}  ", port, portWidth, model, modelWidth, uid,
                                       uidWidth, result, resultWidth);
        // Seconds are padded to 7, the length of "SECONDS", only when the cause column follows;
        // otherwise they end the line unpadded.
        line += anyCause ? fmt::format("{:<7}  {}", seconds, cause) : seconds;
        return line + "\n";
    };
    std::string table = row("PORT", "MODEL", "UID", "RESULT", "SECONDS", "CAUSE");
    for (const auto& o : outcomes)
        table += row(o.port, o.model, o.uid.empty() ? "-" : o.uid, resultText(o), fmt::format("{:.2f}", o.seconds),
                     o.causeLine.empty() ? "-" : o.causeLine);
    // As under `velm list`: each cause that has a fix, once, in table order.
    std::vector<std::string> explained;
    std::string notes;
    for (const auto& o : outcomes) {
        if (o.cause.empty() || std::find(explained.begin(), explained.end(), o.cause) != explained.end())
            continue;
        // Recorded even when there is no fix, so each cause is looked up once; three boards with
        // "busy" give one note.
        explained.push_back(o.cause);
        if (const std::string fix = CauseFix(o.cause); !fix.empty())
            notes += fmt::format("{}: {}\n", o.cause, fix);
    }
    return notes.empty() ? table : table + "\n" + notes;
}

std::string FormatOutcomeLine(const BoardOutcome& outcome)
{
    const std::string uid = outcome.uid.empty() ? "-" : outcome.uid;
    if (outcome.code == rc::Ok)
        return fmt::format("PASS {} {} UID {} {:.2f} s", outcome.port, outcome.model, uid, outcome.seconds);
    return fmt::format("FAIL {} {} UID {} {:.2f} s: {}", outcome.port, outcome.model, uid, outcome.seconds,
                       FailureText(outcome.message, outcome.cause, outcome.causeLine));
}

std::string FailureText(const std::string& message, const std::string& cause, const std::string& causeLine)
{
    if (cause.empty() && causeLine.empty())
        return message;
    // With just one part known it stands alone in the brackets, without the semicolon.
    if (cause.empty() || causeLine.empty())
        return fmt::format("{} ({})", message, cause.empty() ? causeLine : cause);
    return fmt::format("{} ({}; {})", message, cause, causeLine);
}

} // namespace velm::host
