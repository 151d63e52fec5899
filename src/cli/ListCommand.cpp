#include "cli/ListCommand.h"

#include "target/DeviceListing.h"

namespace velm::cli {

int ListCommand::Run(CommandEnv& env)
{
    for (const auto& entry : ListDeviceEntries(*env.backend))
        env.out << entry.text << '\n';
    return 0;
}

} // namespace velm::cli
