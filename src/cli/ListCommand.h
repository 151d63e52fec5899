#pragma once

#include "cli/Command.h"

namespace velm::cli {

// `velm list`: the device-list entries, one per line, as the window lists them.
class ListCommand : public Command {
public:
    const char* Name() const override { return "list"; }
    const char* Help() const override { return "List the attached boot-ROM devices"; }
    const char* Example() const override { return "velm list"; }
    DeviceNeed Needs() const override { return DeviceNeed::Any; }
    void Configure(CLI::App&) override {}
    int Run(CommandEnv& env) override;
};

} // namespace velm::cli
