// SPDX-License-Identifier: Apache-2.0
#include "cli/WatchCommand.h"

#include "platform/PathText.h"
#include "cli/ConsolePlatform.h"
#include "cli/LoadCommandImage.h"
#include "cli/StopSignals.h"
#include "host/BoardJob.h"
#include "host/BoardWatch.h"
#include "host/JsonEventSink.h"
#include "host/RecordFile.h"
#include "host/RecordingEventSink.h"
#include "host/TextEventSink.h"
#include "host/WatchTally.h"
#include "context/ProgrammingContext.h"

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include <atomic>
#include <memory>
#include <sstream>

namespace velm::cli {

// Sets up and runs a watch that programs one image onto board after board until a count is reached
// or a stop is asked for. Configure binds the command line to fields, and Run turns those into a
// host::BoardJob, checking answers, serial pool, record file and image before the watch starts.
// Outcomes then reach an event sink, optionally wrapped by one that records, and a callback that
// tallies and prints them. Failures of output or of the serial station set the process-wide stop
// flags, which the watch polls, and later decide the exit status.
void WatchCommand::Configure(CLI::App& sub)
{
    sub.add_option("IMAGE", image_, std::string("Image to download: ") + kImageFormatsHelp)->required();
    // Kept as text, like --address and --size, so that Run can refuse a bad value in velm's own
    // words and with its own usage status.
    sub.add_option("--count", count_, "End after N boards (default: until Ctrl-C)");
    sub.add_option("--record", record_,
                   "Append one line per board to FILE, synced at once: CSV when it ends in .csv, JSON Lines when "
                   "it ends in .jsonl or .json");
    sub.add_flag("--json", json_, "Write JSON Lines events on stdout instead of one line per board");
    choices_.AddOptions(sub);
    sub.add_option("--address", address_, "Answer to the address dialog: start address (0x hex or decimal)");
    sub.add_option("--size", size_, "Answer to the address dialog: byte count (0x hex or decimal)");
    sub.add_flag("--yes", yes_,
                 "Answer Yes when a chip is read-protected: remove the protection, which erases the flash");
    SerialSetup::AddOptions(sub, serial_);
    sub.footer("Prints \"PASS|FAIL PORT MODEL UID … SECONDS s[: message (cause)]\" per board, and at the end "
               "how many boards passed and failed, and why. Ctrl-C: finish the boards in "
               "hand, then end; a second Ctrl-C stops them too. Exit status: 0 when every board passed, else the "
               "first failure's result code; 64 for a mistake on the command line; 74 when stdout or the record file "
               "could not be written (the boards in hand are finished first).");
}

// The checks come before the watch, so a refusal here returns without a board having been touched.
// Locals such as `serial`, `record` and `sink` are used by the job and the watch through pointers
// or references, so they must be declared outside the block that runs the watch.
int WatchCommand::Run(CommandEnv& env)
{
    JobOptions options;
    options.address = address_;
    options.size = size_;
    options.yes = yes_;
    host::BoardJob job;
    job.command = "watch";
    job.jobKind = Operation::TargetDownload;
    job.image = PathFromUtf8(image_);
    // The chain stops at the first refusal, so one mistake is reported at a time. CheckSerial
    // applies just when a pool was named.
    if (!choices_.ReadFields("watch", env.err) || !JobSetup::ReadAnswers("watch", options, env.err, job.answers) ||
        !choices_.CheckCombination("watch", env.err) || (!serial_.pools.empty() && !choices_.CheckSerial("watch", env.err)))
        return kExitUsage;
    // Left empty without --count, which lets the watch run until it is stopped.
    std::optional<int> count;
    if (count_) {
        count = JobSetup::ReadCount("watch", "--count", *count_, env.err);
        if (!count)
            return kExitUsage;
        if (*count == 0) { // a watch for no board would end before it began
            env.err << "velm watch: --count needs a whole number from 1, not '" << *count_ << "'\n";
            return kExitUsage;
        }
    }
    // A null `serial` has two meanings, and the status tells them apart: 0 means no --serial was
    // given, anything else is the exit status of a failed open.
    int serialStatus = 0;
    const auto serial = SerialSetup::Open("watch", serial_, env.err, serialStatus);
    if (serialStatus != 0)
        return serialStatus;
    if (serial)
        if (const int status = serial->CheckRemaining("watch", 1, env.err); status != 0)
            return status;
    // A borrowed pointer: `serial` keeps ownership of the station and outlives the watch.
    job.serial = serial ? &serial->Station() : nullptr;
    std::unique_ptr<host::RecordFile> record;
    if (record_) {
        // The name is tested before the file is opened, so a wrong ending counts as a usage
        // mistake, while a file that cannot be opened ends with the status for rc::Failed.
        if (!host::RecordFile::FormatFor(PathFromUtf8(*record_))) {
            env.err << "velm watch: --record needs a file ending in .csv, .jsonl or .json: " << *record_ << '\n';
            return kExitUsage;
        }
        std::string error;
        record = host::RecordFile::Open(PathFromUtf8(*record_), error, serial != nullptr);
        if (!record) {
            env.err << "velm watch: " << error << '\n';
            return ExitStatus(rc::Failed);
        }
    }

    // The image is loaded once up front so that a bad file is refused before
    // the first board waits for it.
    {
        // A trial load into a context that is thrown away, with no port and a sink that drops the
        // events; errors still reach `env.err`.
        host::NullEventSink quiet;
        host::BoardPlatform platform("", quiet, job.answers);
        ProgrammingContext scratch;
        if (!LoadCommandImage(scratch, platform, env.err, image_))
            return ExitStatus(rc::Failed);
    }
    job.imageSha256 = JobSetup::FileSha256(*job.image);
    // Each call collects complaints in a stream of its own, so the messages of boards handled at
    // the same time do not mix. The serial check runs just when the choices were accepted.
    job.prepare = [&](ProgrammingContext& context, Platform& platform, std::string& error) {
        std::ostringstream complaint;
        int status = choices_.Prepare("watch", image_, context, platform, complaint);
        if (status == 0 && serial)
            status = serial->CheckImage("watch", context, complaint);
        // Two lines "A" and "B" leave "B" in `error`; with no output, `error` keeps what it held.
        std::string line;
        for (std::istringstream lines(complaint.str()); std::getline(lines, line);)
            error = line; // the last line names the cause
        return status == 0;
    };

    // Without --json the events are dropped here, and the text lines come from the callback given
    // to watch.Run.
    std::unique_ptr<host::JobEventSink> sink;
    if (json_)
        sink = std::make_unique<host::JsonEventSink>(env.out);
    else
        sink = std::make_unique<host::NullEventSink>();
    // A board's record line is on the disk before anything is said of it on
    // stdout. A line that cannot be written (a full disk) ends the watch like
    // a first Ctrl-C: no new board, those in hand are finished.
    std::atomic<bool> recordFailed{false};
    std::unique_ptr<host::RecordingEventSink> recording;
    if (record)
        recording = std::make_unique<host::RecordingEventSink>(
            *record, *sink, [&](const host::JobResultEvent& event, const std::string& cause) {
                env.err << fmt::format("velm watch: could not record the board at {} in {}: {}\n", event.port,
                                       *record_, cause);
                env.err.flush();
                // Remembered apart from the stop flags, which a Ctrl-C sets as well, so that the
                // end of Run can tell a lost record from a requested stop.
                recordFailed = true;
                StopSignals::OutputFailed();
            });
    host::JobEventSink& events = recording ? static_cast<host::JobEventSink&>(*recording) : *sink;

    // Set at the first board outcome that finds the station lost; the exchange in the callback
    // makes the request to stop go out once.
    std::atomic<bool> serialLost{false};
    host::WatchOptions watchOptions;
    watchOptions.count = count;
    watchOptions.drain = &StopSignals::DrainFlag();
    watchOptions.stop = &StopSignals::Flag();
    // A person at a terminal is told what the watch waits for; a script's
    // log is not.
    if (ConsolePlatform::TerminalProgressStream() != nullptr) {
        env.err << fmt::format("velm watch: waiting for {} to program with {}; Ctrl-C ends the watch after the "
                               "boards in hand\n",
                               count ? fmt::format("{} board{}", *count, *count == 1 ? "" : "s")
                                     : std::string("boards"),
                               image_);
        env.err.flush();
    }
    host::WatchTally tally;
    ResultCode first = rc::Ok;
    {
        // With both scopes open, the first signal sets the drain flag, the second the stop flag,
        // and a third ends the process with 130. If OutputFailed has already set the drain flag,
        // the first Ctrl-C goes straight to the stop flag.
        const StopSignals::JobScope jobScope;
        // Also makes OutputFailed ask for a drain rather than a stop, so a failed record line lets
        // the boards in hand finish.
        const StopSignals::DrainScope drainScope;
        host::BoardWatch watch(*env.backend, job, events, watchOptions);
        first = watch.Run([&](const host::BoardOutcome& outcome) {
            tally.Add(outcome);
            if (!json_) {
                env.out << host::FormatOutcomeLine(outcome) << '\n';
                env.out.flush();
            }
            // The database went away: no new board is taken; those in hand finish.
            if (serial && serial->Station().Lost() && !serialLost.exchange(true))
                StopSignals::OutputFailed();
        });
    }
    // However the watch ended, by its count or by Ctrl-C: what it did.
    if (json_)
        env.out << tally.Json() << '\n';
    else
        env.out << '\n' << tally.Text();
    env.out.flush();
    // A lost station is reported ahead of a failed record, and both outrank the boards' own
    // results: a watch with a failed board and a failed record line returns kExitOutput.
    if (serialLost) {
        const auto& station = serial->Station();
        env.err << "velm watch: " << station.LossCause() << "; no new board was taken";
        if (station.Journalled() > 0)
            env.err << ", " << station.Journalled() << " board" << (station.Journalled() == 1 ? "" : "s")
                    << " kept in the journal " << Utf8Of(station.JournalPath());
        env.err << '\n';
        return kExitOutput;
    }
    if (recordFailed)
        return kExitOutput;
    return ExitStatus(first);
}

} // namespace velm::cli
