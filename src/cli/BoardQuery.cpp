// SPDX-License-Identifier: Apache-2.0
#include "cli/BoardQuery.h"

#include "cli/ConsolePlatform.h"
#include "cli/JobSetup.h"
#include "cli/StopSignals.h"
#include "host/BoardPlatform.h"
#include "host/BoardSelection.h"
#include "host/TextEventSink.h"
#include "host/ChipReport.h"

#include <CLI/CLI.hpp>

namespace velm::cli {

// Binds the board options to the fields of a BoardQueryOptions, which must outlive the parsing,
// and runs a query from them. Run turns the choice into a list of boards, reads them one at a time
// and leaves the output to the callback, whose statuses it folds into one exit status.
void BoardQuery::AddOptions(CLI::App& sub, BoardQueryOptions& options, bool withAll)
{
    sub.add_option("--device", options.device, "Position in the device list (as `velm list` prints it), from 0");
    sub.add_option("--port", options.port, "The board at this USB port path, e.g. 1-4.2 (as `velm list` prints it)");
    sub.add_option("--uid", options.uid, "The board whose unique ID is this (hex digits, any case)");
    if (withAll)
        sub.add_flag("--all", options.all, "Every attached board, one after the other");
    sub.add_flag("--yes", options.yes,
                 "Answer Yes when the chip is read-protected: remove the protection, which erases the flash");
}

int BoardQuery::Run(const char* command, const BoardQueryOptions& options, CommandEnv& env, const Each& each)
{
    const auto chosen = JobSetup::ReadSelector(command, options.device, options.port, options.uid, options.all, env.err);
    if (!chosen)
        return kExitUsage;
    const host::BoardSelector& selector = *chosen;
    // Without --yes the platform asks on a terminal and answers No elsewhere.
    if (options.yes)
        env.platform.answerYes = true;

    host::NullEventSink quietSink;
    // Matching gets its own platform with a null sink, so its events stay off the console;
    // env.platform serves the reading alone.
    host::BoardPlatform quiet("", quietSink, {});
    const auto boards = host::MatchBoards(*env.backend, quiet, selector);
    if (boards.empty()) {
        env.err << "velm " << command << ": no board " << host::DescribeSelector(selector) << '\n';
        return ExitStatus(rc::DeviceListFailed);
    }
    int status = 0;
    for (const auto& board : boards) {
        host::ChipReport report;
        std::string cause;
        ResultCode result = rc::Ok;
        {
            // The block ends this scope before the callback runs.
            const StopSignals::JobScope scope; // Ctrl-C ends the reading, between commands
            result = host::ReadChipReport(*env.backend, env.platform, board.entry, &StopSignals::Flag(), report, cause);
        }
        const int boardStatus = each(report, result, cause);
        // The first failure sticks: statuses 0, 5, 7 return 5, though the later boards are still
        // read.
        if (status == 0)
            status = boardStatus;
        // A stop skips the remaining boards, but only after the stopped one has reached the
        // callback.
        if (result == rc::Stopped)
            break;
    }
    return status;
}

} // namespace velm::cli
