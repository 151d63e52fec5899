// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "cli/Command.h"
#include "device/ResultCode.h"
#include "host/BoardSelection.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>

namespace velm {
class Platform;
struct ProgrammingContext;
} // namespace velm

namespace velm::host {
struct BoardAnswers;
}

namespace velm::cli {

class SerialSetup;

// The options that every job command shares: which boards, the answers to the
// address dialog and to the read-protection question, and the output form.
// Numbers stay text until JobSetup reads them, so that a bad one is refused
// in plain words.
struct JobOptions {
    std::optional<std::string> device;
    std::optional<std::string> port;
    std::optional<std::string> uid;
    std::optional<std::string> wait; // empty: until stopped
    bool all = false;
    bool json = false;
    std::optional<std::string> address;
    std::optional<std::string> size;
    bool yes = false;
};

// Fills a board's context once its model is selected, logging through
// `platform`. Returns 0, or the exit status after writing why to `err`.
using PrepareBoard = std::function<int(ProgrammingContext& context, Platform& platform, std::ostream& err)>;

// What a job command does around the job runner, in one place so that
// download, upload and run pick their boards and report alike.
class JobSetup {
public:
    // Adds --device, --port, --uid, --wait, --yes, --json, --all (with
    // `withAll`) and, when `withRange`, --address and --size.
    static void AddOptions(CLI::App& sub, JobOptions& options, bool withRange, bool withAll = true);

    // Hands the answers to the console platform. False, with a one-line
    // reason "velm <command>: ..." on env.err, for a number that does not parse.
    static bool ApplyAnswers(const char* command, const JobOptions& options, CommandEnv& env);
    // The same answers for a board that nobody attends.
    static bool ReadAnswers(const char* command, const JobOptions& options, std::ostream& err,
                            host::BoardAnswers& answers);

    // Takes device-list entry `position` as the window's selection: its model's
    // profile, its index among that model's devices, and the selection index.
    // False when the list has no such entry; the context then names no model,
    // so the job's connect finds no device and fails with 40 through the
    // runner's own log, as a window start with an empty list does, instead of
    // opening some other device.
    static bool SelectDevice(ProgrammingContext& context, CommandEnv& env, int position);

    // Runs `jobKind` on this thread, takes the bar off the terminal and prints
    // the bar's outcome as a last stdout line: "PASS" or "FAIL: <message>",
    // with the log line that names the cause in brackets when there is one.
    // Returns the job's result, which is the exit status.
    // With `serial`, the board's value is reserved after the connect and
    // marked at the end.
    static int RunJob(ProgrammingContext& context, CommandEnv& env, Operation jobKind,
                      SerialSetup* serial = nullptr, const std::string& imageSha256 = {});

    // The whole of a job command once its own options are checked: waits for
    // a board when asked, selects the boards, prepares each with `prepare`
    // and runs the job on one board (as text unchanged, or as JSON Lines) or
    // on all of them in parallel. Returns the exit status.
    static int Execute(const char* command, const JobOptions& options, CommandEnv& env, Operation jobKind,
                       const std::optional<std::filesystem::path>& image, const PrepareBoard& prepare,
                       SerialSetup* serial = nullptr);

    // "--device needs a whole number from 0, not 'abc'" style checks, shared
    // with watch: nullopt (and the line on err) when the text is no such number.
    // The board choice of --device, --port, --uid and --all, checked: at
    // most one of them, a whole position, a port path, hex digits. Nothing,
    // after one line on `err`, when it is a mistake on the command line.
    static std::optional<host::BoardSelector> ReadSelector(const char* command, const std::optional<std::string>& device,
                                                           const std::optional<std::string>& port,
                                                           const std::optional<std::string>& uid, bool all,
                                                           std::ostream& err);
    static std::optional<int> ReadCount(const char* command, const char* option, const std::string& text,
                                        std::ostream& err);
    // The image file's SHA-256 as sha256sum prints it; nothing when unreadable.
    static std::optional<std::string> FileSha256(const std::filesystem::path& path);
};

} // namespace velm::cli
