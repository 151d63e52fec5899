// SPDX-License-Identifier: Apache-2.0
#include "cli/Command.h"
#include "cli/ConvertCommand.h"
#include "cli/DownloadCommand.h"
#include "cli/InfoCommand.h"
#include "cli/ListCommand.h"
#include "cli/OptionBytesCommand.h"
#include "cli/RunCommand.h"
#include "cli/SerialCommand.h"
#include "cli/UploadCommand.h"
#include "cli/WatchCommand.h"

namespace velm::cli {

// Builds a fresh list with one object per command and hands it to the caller, who owns the
// commands and sees them only through the Command interface.
std::vector<std::unique_ptr<Command>> MakeCommands()
{
    std::vector<std::unique_ptr<Command>> commands;
    // The list keeps the order of these calls. A command's class has to be pushed here to be in
    // it.
    commands.push_back(std::make_unique<ListCommand>());
    commands.push_back(std::make_unique<DownloadCommand>());
    commands.push_back(std::make_unique<UploadCommand>());
    commands.push_back(std::make_unique<RunCommand>());
    commands.push_back(std::make_unique<InfoCommand>());
    commands.push_back(std::make_unique<OptionBytesCommand>());
    commands.push_back(std::make_unique<ConvertCommand>());
    commands.push_back(std::make_unique<WatchCommand>());
    commands.push_back(std::make_unique<SerialCommand>());
    return commands;
}

} // namespace velm::cli
