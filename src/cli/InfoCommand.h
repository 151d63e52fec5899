// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "cli/BoardQuery.h"
#include "cli/Command.h"

namespace velm::cli {

// `velm info [--device N | --port P | --uid U | --all] [--json] [--yes]`:
// connects and prints what the chip says about itself: model, chip ID, the
// boot ROM's version and commands, flash and SRAM size, UID, read protection
// and the option bytes field by field. Writes nothing to the chip; a
// read-protected chip is reported as such and kept so unless --yes.
class InfoCommand : public Command {
public:
    const char* Name() const override { return "info"; }
    const char* Help() const override { return "Show what a chip says about itself: model, boot ROM, memory, UID, option bytes"; }
    const char* Example() const override { return "velm info\nvelm info --all --json"; }
    DeviceNeed Needs() const override { return DeviceNeed::One; }
    void Configure(CLI::App& sub) override;
    int Run(CommandEnv& env) override;

private:
    BoardQueryOptions options_;
};

} // namespace velm::cli
