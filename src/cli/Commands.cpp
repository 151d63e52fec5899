#include "cli/Command.h"
#include "cli/ConvertCommand.h"
#include "cli/ListCommand.h"

namespace velm::cli {

std::vector<std::unique_ptr<Command>> MakeCommands()
{
    std::vector<std::unique_ptr<Command>> commands;
    commands.push_back(std::make_unique<ListCommand>());
    commands.push_back(std::make_unique<ConvertCommand>());
    return commands;
}

} // namespace velm::cli
