// SPDX-License-Identifier: Apache-2.0
#include "cli/JobSetup.h"

#include "cli/ConsolePlatform.h"
#include "cli/SerialSetup.h"
#include "cli/StopSignals.h"
#include "device/ResultCode.h"
#include "host/AddressSizeOptions.h"
#include "host/BoardJob.h"
#include "host/BoardSelection.h"
#include "host/JsonEventSink.h"
#include "host/TextEventSink.h"
#include "jobs/JobRunner.h"
#include "chip/DeviceListing.h"
#include "context/ProgrammingContext.h"
#include "image/Sha256.h"
#include "chip/UniqueIdHex.h"

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

namespace velm::cli {
namespace {

// A wait of SECONDS as a duration; nothing (and the line on err) when the
// text is not a number of seconds.
bool ReadWait(const char* command, const std::string& text, std::ostream& err,
              std::optional<std::chrono::milliseconds>& timeout)
{
    // An empty text is a --wait without a value: the timeout stays unset, which stands for a wait
    // without end.
    if (text.empty()) {
        timeout.reset();
        return true;
    }
    double seconds = -1;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), seconds);
    // The whole text has to be one number, so "5s" is refused although it starts with one.
    // from_chars also reads "inf" and "nan", hence the isfinite test. The upper bound keeps the
    // conversion below well inside 64 bits: 1e7 seconds are 1e10 milliseconds.
    if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(seconds) || seconds < 0 ||
        seconds > 1e7) {
        err << "velm " << command << ": --wait needs a number of seconds, not '" << text << "'\n";
        return false;
    }
    // The cast drops what is below a millisecond: "1.5" gives 1500 and "0.0004" gives 0, which is
    // a wait of no length, not one without end.
    timeout = std::chrono::milliseconds(static_cast<std::int64_t>(seconds * 1000));
    return true;
}

} // namespace

void JobSetup::AddOptions(CLI::App& sub, JobOptions& options, bool withRange, bool withAll)
{
    sub.add_option("--device", options.device, "Position in the device list (as `velm list` prints it), from 0");
    sub.add_option("--port", options.port, "The board at this USB port path, e.g. 1-4.2 (as `velm list` prints it)");
    sub.add_option("--uid", options.uid, "The board whose unique ID is this (hex digits, any case)");
    // Zero or one value is accepted, so options.wait has three states: unset for no wait, empty
    // for a wait without end, and a text that ReadWait checks later.
    sub.add_option("--wait", options.wait,
                   "Wait until a matching board is attached; for at most SECONDS when given (else until Ctrl-C)")
        ->expected(0, 1);
    if (withAll)
        sub.add_flag("--all", options.all,
                     "Run the job on every attached board at once; each log line starts with the board's port, "
                     "and a table ends the output");
    sub.add_flag("--json", options.json, "Write JSON Lines events on stdout instead of text (see the README)");
    if (withRange) {
        sub.add_option("--address", options.address, "Answer to the address dialog: start address (0x hex or decimal)");
        sub.add_option("--size", options.size, "Answer to the address dialog: byte count (0x hex or decimal)");
    }
    sub.footer("Prints the job's log, then PASS or \"FAIL: <message> (<cause>)\". Exit status: the job's result "
               "code (0 on PASS; 40 when no board matches), 64 for a mistake on the command line, 74 when stdout could not be "
               "written (the job then stops before its next device command).");
    sub.add_flag("--yes", options.yes,
                 "Answer Yes when the chip is read-protected: remove the protection, which erases the flash");
}

// Puts the answers into env.platform, which Execute uses for a single board with text output. The
// other runs get theirs through ReadAnswers. An option that was not given clears the platform's
// earlier value for it.
bool JobSetup::ApplyAnswers(const char* command, const JobOptions& options, CommandEnv& env)
{
    std::string error;
    const auto answers = host::ParseAddressSizeOptions(options.address, options.size, error);
    if (!answers) {
        env.err << "velm " << command << ": " << error << '\n';
        return false;
    }
    env.platform.address = answers->address;
    env.platform.size = answers->size;
    // Without --yes the platform asks on a terminal and answers No elsewhere.
    if (options.yes)
        env.platform.answerYes = true;
    return true;
}

// The counterpart of ApplyAnswers for jobs that run through host::BoardJob: it parses the same
// texts, but fills a separate record and leaves env.platform alone.
bool JobSetup::ReadAnswers(const char* command, const JobOptions& options, std::ostream& err,
                           host::BoardAnswers& answers)
{
    std::string error;
    const auto parsed = host::ParseAddressSizeOptions(options.address, options.size, error);
    if (!parsed) {
        err << "velm " << command << ": " << error << '\n';
        return false;
    }
    answers.address = parsed->address;
    answers.size = parsed->size;
    answers.yes = options.yes;
    return true;
}

// Takes the board by its place in the list as it is now, so the list is read again on each call.
// With two entries, position 1 is the last valid one and 2 returns false.
bool JobSetup::SelectDevice(ProgrammingContext& context, CommandEnv& env, int position)
{
    const auto entries = ListDeviceEntries(*env.backend);
    env.platform.selectionIndex = position;
    if (position < 0 || static_cast<std::size_t>(position) >= entries.size()) {
        // Zero marks a context without a model; DownloadChoices::Prepare then skips the option
        // fields, which need one.
        context.chipId = 0;
        return false;
    }
    const DeviceEntry& entry = entries[static_cast<std::size_t>(position)];
    context.SelectTargetProfile(entry.chipId);
    // The entry's own index goes into the context, not the position in the list; the two are
    // separate values.
    context.usbIndex = static_cast<std::uint32_t>(entry.index);
    context.port = entry.port;
    return true;
}

// Runs the prepared context's job on this thread and turns its result into the final line and the
// exit status. With a serial setup it also wraps the job in a claim: reserved through the callback
// before the steps, finished after the job whether that passed or failed.
int JobSetup::RunJob(ProgrammingContext& context, CommandEnv& env, Operation jobKind, SerialSetup* serial,
                     const std::string& imageSha256)
{
    context.jobKind = jobKind;
    JobRunner runner(context, env.platform, *env.backend);
    runner.SetStopFlag(&StopSignals::Flag());
    runner.SetProtectionAdvice(host::kYesAdvice);
    ResultCode result = rc::Ok;
    // The callback below fills this by reference while the job runs, and the code after the job
    // reads it, so it has to live as long as this function.
    host::SerialClaim claim;
    const auto started = std::chrono::steady_clock::now();
    if (serial != nullptr)
        runner.SetBeforeSteps(
            [&](Platform& platform) { return serial->Station().Reserve(context, platform, claim); });
    {
        // The stop handling covers the job alone; it ends with this block, before the claim is
        // finished and the outcome printed.
        const StopSignals::JobScope scope;
        result = runner.RunJob();
    }
    // The bar has to be off the terminal before the PASS or FAIL line is written, or the two could
    // share a line.
    env.platform.EndProgress();
    // A job that ended before its claim was reserved has nothing to finish.
    if (serial != nullptr && claim.reserved) {
        host::BoardOutcome outcome;
        outcome.port = context.port;
        outcome.model = host::ModelName(context.chipId);
        outcome.uid = UniqueIdHex(context.uniqueId);
        // This is the job's own result. When Finish fails, only the local result changes, so the
        // printed line and exit status say FAIL even though the board itself may have passed.
        outcome.code = result;
        outcome.message = host::ResultText(result);
        outcome.causeLine = runner.LastCause();
        outcome.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        std::string unkept;
        if (!serial->Station().Finish(claim, outcome, imageSha256, unkept))
            result = rc::Failed; // neither the database nor the journal holds its mark
    }
    // The outcome is on the window's bar, not in its log; a script reads it
    // here, with the log line that says why, which may be far above.
    if (result == rc::Ok)
        env.out << "PASS\n";
    else
        env.out << "FAIL: " << host::FailureText(std::string(ResultMessage(result)), "", runner.LastCause()) << '\n';
    env.out.flush();
    // This comes after the line is printed and outranks it: the exit status can be kExitOutput
    // below a PASS.
    if (serial != nullptr && serial->Station().Lost())
        return kExitOutput;
    return ExitStatus(result);
}

// Reads a decimal count that must fill the whole text. "3" gives 3, while "", "3x", "-1" and a
// number too large for an int give the error line and nothing.
std::optional<int> JobSetup::ReadCount(const char* command, const char* option, const std::string& text,
                                       std::ostream& err)
{
    int value = -1;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value < 0) {
        err << "velm " << command << ": " << option << " needs a whole number from 0, not '" << text << "'\n";
        return std::nullopt;
    }
    return value;
}

// Hashes the file as it is on disk, in chunks of 65536 bytes, so a large image is never held
// whole. An empty file has a hash too; only one that cannot be opened or read gives nothing.
std::optional<std::string> JobSetup::FileSha256(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    Sha256 hash;
    std::vector<char> chunk(1 << 16);
    while (in) {
        in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        // The last read usually comes up short and sets the stream's fail state, yet its bytes
        // count: a file of 70000 bytes gives 65536, then 4464. Only gcount says how much of the
        // chunk is new.
        const auto got = static_cast<std::size_t>(in.gcount());
        hash.Update(std::span(reinterpret_cast<const std::uint8_t*>(chunk.data()), got));
    }
    // The loop ends on any failure, and the end of the file is one of them; bad() singles out a
    // real read error, whose partial hash must not be returned.
    if (in.bad())
        return std::nullopt;
    return Sha256::Hex(hash.Finish());
}

// Turns the raw option texts into a selector that names the board in at most one way. With none of
// the options every field stays unset, and Execute falls back to position 0.
std::optional<host::BoardSelector> JobSetup::ReadSelector(const char* command, const std::optional<std::string>& device,
                                                          const std::optional<std::string>& port,
                                                          const std::optional<std::string>& uid, bool all,
                                                          std::ostream& err)
{
    const int named = (device ? 1 : 0) + (port ? 1 : 0) + (uid ? 1 : 0);
    // --port with --uid counts 2 and is refused; --all is refused beside even one of them.
    if (named > 1 || (all && named > 0)) {
        err << "velm " << command << ": choose the board with one of --device, --port, --uid and --all\n";
        return std::nullopt;
    }
    host::BoardSelector selector;
    if (device) {
        const auto position = ReadCount(command, "--device", *device, err);
        if (!position)
            return std::nullopt;
        selector.position = *position;
    }
    if (port && port->empty()) {
        err << "velm " << command << ": --port needs a USB port path such as 1-4.2, not ''\n";
        return std::nullopt;
    }
    // The empty text needs its own test, as the search finds no wrong character in it. A "0x"
    // prefix is refused because of its x.
    if (uid && (uid->empty() || uid->find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)) {
        err << "velm " << command << ": --uid needs hex digits, not '" << *uid << "'\n";
        return std::nullopt;
    }
    selector.port = port;
    selector.uid = uid;
    selector.all = all;
    return selector;
}

// Checks the options, waits for a board if asked, then takes one of two paths. A single board with
// text output runs through RunJob on env.platform; --json and --all build one BoardJobRun per
// board, prepare them all and run them in parallel. Mistakes in the options return before any
// board is looked for.
int JobSetup::Execute(const char* command, const JobOptions& options, CommandEnv& env, Operation jobKind,
                      const std::optional<std::filesystem::path>& image, const PrepareBoard& prepare,
                      SerialSetup* serial)
{
    const auto chosen = ReadSelector(command, options.device, options.port, options.uid, options.all, env.err);
    if (!chosen)
        return kExitUsage;
    const host::BoardSelector& selector = *chosen;
    std::optional<std::chrono::milliseconds> timeout;
    if (options.wait && !ReadWait(command, *options.wait, env.err, timeout))
        return kExitUsage;

    host::NullEventSink quietSink;
    // Waiting and matching get this platform instead of env.platform, which keeps what they log
    // out of the command's own log.
    host::BoardPlatform quiet("", quietSink, {});
    host::BoardJob job;
    job.command = command;
    job.jobKind = jobKind;
    job.image = image;
    if (!ReadAnswers(command, options, env.err, job.answers))
        return kExitUsage;
    // Taken over from env.platform, so a command that saves a file has to set it there before it
    // calls Execute.
    job.answers.saveTo = env.platform.saveTo;
    job.serial = serial != nullptr ? &serial->Station() : nullptr;

    // Declared before the runs that are given it, so that it is destroyed after them.
    std::unique_ptr<host::JobEventSink> sink;
    if (options.json)
        sink = std::make_unique<host::JsonEventSink>(env.out);
    else
        sink = std::make_unique<host::TextEventSink>(env.out);

    // No board at all: one line on stderr, 40, and for a reader of the events a result.
    const auto noBoard = [&](const std::string& why) {
        env.err << "velm " << command << ": " << why << '\n';
        if (options.json) {
            const ResultCode code = rc::DeviceListFailed;
            sink->Result({code, why, "", "", "", image ? FileSha256(*image) : std::nullopt, 0});
        }
        return ExitStatus(rc::DeviceListFailed);
    };

    if (options.wait) {
        bool found = false;
        {
            const StopSignals::JobScope scope; // Ctrl-C ends the wait, not the process
            found = host::WaitForBoards(*env.backend, quiet, selector, timeout, &StopSignals::Flag());
        }
        // The stop flag counts only when no board was found. Without it, a fruitless wait has run
        // out of time and is reported as no board.
        if (!found && StopSignals::Flag().load()) {
            // Stopped before any job: said as a stopped job says it.
            const std::string stopped(ResultMessage(rc::Stopped));
            env.err << stopped << '\n';
            if (options.json)
                sink->Result({rc::Stopped, stopped, "", "", "", image ? FileSha256(*image) : std::nullopt, 0});
            return ExitStatus(rc::Stopped);
        }
        if (!found)
            return noBoard(fmt::format("no board {} within the --wait of {} s", host::DescribeSelector(selector),
                                       options.wait->empty() ? "?" : *options.wait));
    }

    // A position past the list is said as plainly as a port with no board.
    if (options.device) {
        const std::size_t attached = ListDeviceEntries(*env.backend).size();
        // ReadSelector has set the position whenever --device was given, and never below zero, so
        // both the dereference and the cast hold. With two boards attached, position 2 is refused
        // here.
        if (static_cast<std::size_t>(*selector.position) >= attached)
            return noBoard(fmt::format("no board {} ({} attached)", host::DescribeSelector(selector), attached));
    }

    // One board as text: the job's log and the PASS/FAIL line, as always.
    if (!options.all && !options.json) {
        ProgrammingContext context;
        if (options.port || options.uid) {
            const auto matches = host::MatchBoards(*env.backend, quiet, selector);
            if (matches.empty())
                return noBoard("no board " + host::DescribeSelector(selector));
            // When several boards match, the first one is used. The model has to be selected
            // before prepare runs, which checks the option fields against it.
            env.platform.selectionIndex = matches.front().position;
            context.SelectTargetProfile(matches.front().entry.chipId);
            context.usbIndex = static_cast<std::uint32_t>(matches.front().entry.index);
            context.port = matches.front().entry.port;
        } else {
            JobSetup::SelectDevice(context, env, selector.position.value_or(0));
        }
        if (serial != nullptr)
            if (const int status = serial->CheckRemaining(command, 1, env.err); status != 0)
                return status;
        if (const int status = prepare(context, env.platform, env.err); status != 0)
            return status;
        // The hash is worked out only for a serial setup, the one user of it on this path; an
        // unreadable file gives an empty text.
        return RunJob(context, env, jobKind, serial,
                      serial != nullptr && image ? FileSha256(*image).value_or("") : std::string());
    }

    // Hashed once here for all boards. The runs are built from job further down, so its fields are
    // filled in before that.
    if (image)
        job.imageSha256 = FileSha256(*image);
    // job.prepare can only answer true or false, so the exit status travels through this variable.
    // The loop below stops at the first refusal, which leaves that board's status in it.
    int prepareStatus = 0;
    job.prepare = [&](ProgrammingContext& context, Platform& platform, std::string& error) {
        // The lines are caught first so that they can go both to stderr in full and, cut to the
        // last one, into the board's result.
        std::ostringstream complaint;
        prepareStatus = prepare(context, platform, complaint);
        const std::string lines = complaint.str();
        env.err << lines;
        env.err.flush();
        const std::size_t end = lines.find_last_not_of('\n');
        if (end != std::string::npos) { // the last line names the cause
            // For "a\nb\n" the last character that is no line break is at 2 and the break before
            // it at 1, so start is 2 and error becomes "b".
            const std::size_t start = lines.rfind('\n', end) + 1; // npos + 1 is 0
            error = lines.substr(start, end - start + 1);
        }
        return prepareStatus == 0;
    };

    std::vector<std::unique_ptr<host::BoardJobRun>> runs;
    const auto matches = host::MatchBoards(*env.backend, quiet, selector);
    // With no board selected and none attached, the code goes on instead, and a run without an
    // entry reports the failure as a result.
    if (matches.empty() && (options.all || options.port || options.uid))
        return noBoard("no board " + host::DescribeSelector(selector));
    if (matches.empty()) // --device past the list: the job's connect says so
        runs.push_back(std::make_unique<host::BoardJobRun>(*env.backend, job, std::nullopt,
                                                            selector.position.value_or(0), *sink));
    for (const auto& match : matches)
        runs.push_back(std::make_unique<host::BoardJobRun>(*env.backend, job, match.entry, match.position, *sink));
    // A pool that would run dry before the boards in hand are done is
    // refused before any of them is touched.
    if (serial != nullptr)
        if (const int status = serial->CheckRemaining(command, runs.size(), env.err); status != 0)
            return status;

    // Every board is prepared before any job starts: a choice that one board
    // cannot take stops the command while all flash is still untouched.
    for (std::size_t i = 0; i < runs.size(); ++i) {
        std::string error;
        if (!runs[i]->Prepare(error)) {
            // Every board that was announced gets its result: none ran.
            for (std::size_t j = 0; j <= i; ++j)
                runs[j]->Refuse(error, ResultCode{static_cast<std::uint32_t>(prepareStatus)});
            // No job has started yet, and boards after this one were not prepared, so they get no
            // result.
            return prepareStatus;
        }
    }
    std::vector<host::BoardOutcome> outcomes;
    {
        const StopSignals::JobScope scope;
        // All outcomes are in when this returns; the summary and the exit status are made from the
        // full set.
        outcomes = host::RunBoardsInParallel(runs, &StopSignals::Flag());
    }
    // The table is plain text, so it is left out with --json, where it would break the
    // one-event-per-line output.
    if (options.all && !options.json) {
        env.out << '\n' << host::FormatSummary(outcomes);
        env.out.flush();
    }
    if (serial != nullptr && serial->Station().Lost())
        return kExitOutput;
    return ExitStatus(host::FirstFailure(outcomes));
}

} // namespace velm::cli
