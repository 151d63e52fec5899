#pragma once

#include "cli/Command.h"
#include "device/ResultCode.h"

#include <cstdint>
#include <optional>
#include <string>

namespace velm {
struct ProgrammingContext;
}

namespace velm::cli {

// The options that every job command shares: the device-list position, the
// answers to the address dialog and to the read-protection question.
struct JobOptions {
    int device = 0;
    std::optional<std::string> address;
    std::optional<std::string> size;
    bool yes = false;
};

// What a job command does around the job runner, in one place so that
// download, upload and run pick the device and report alike.
class JobSetup {
public:
    // Adds --device, --yes and, when `withRange`, --address and --size.
    static void AddOptions(CLI::App& sub, JobOptions& options, bool withRange);

    // Hands the answers to the console platform. False, with a one-line
    // reason "velm <command>: ..." on env.err, for a number that does not parse.
    static bool ApplyAnswers(const char* command, const JobOptions& options, CommandEnv& env);

    // Takes device-list entry `position` as the window's selection: its model's
    // profile, its index among that model's devices, and the selection index.
    // False when the list has no such entry; the context then names no model,
    // so the job's connect finds no device and fails with 40 through the
    // runner's own log, as a window start with an empty list does, instead of
    // opening some other device.
    static bool SelectDevice(ProgrammingContext& context, CommandEnv& env, int position);

    // Runs `jobKind` on this thread, takes the bar off the terminal and prints
    // the bar's outcome as a last stdout line: "PASS" or "FAIL: <message>".
    // Returns the job's result, which is the exit status.
    static int RunJob(ProgrammingContext& context, CommandEnv& env, Operation jobKind);
};

} // namespace velm::cli
