// SPDX-License-Identifier: Apache-2.0
#include "cli/ListCommand.h"

#include "host/BoardListing.h"

#include <CLI/CLI.hpp>

namespace velm::cli {

void ListCommand::Configure(CLI::App& sub)
{
    sub.add_flag("--json", json_, "Print the list as a JSON array");
}

int ListCommand::Run(CommandEnv& env)
{
    const auto boards = host::ListBoards(*env.backend);
    if (json_)
        env.out << host::BoardListJson(boards) << '\n';
    else
        env.out << host::BoardListText(boards);
    // An empty list is an answer, not a failure; the note keeps stdout clean for scripts.
    if (boards.empty())
        env.err << "No boot-ROM devices found.\n";
    return 0;
}

} // namespace velm::cli
