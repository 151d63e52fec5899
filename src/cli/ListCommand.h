// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "cli/Command.h"

namespace velm::cli {

// `velm list`: each attached boot ROM with its position (what --device
// takes), model, chip ID, port path and state (ready, no permission, busy, no
// driver), and how to fix a state that needs it; `--json` prints the same as
// one JSON array. Each board is opened and released to learn its state.
class ListCommand : public Command {
public:
    const char* Name() const override { return "list"; }
    const char* Help() const override { return "List the attached boot-ROM devices and whether each can be used"; }
    const char* Example() const override { return "velm list --json"; }
    DeviceNeed Needs() const override { return DeviceNeed::Any; }
    void Configure(CLI::App& sub) override;
    int Run(CommandEnv& env) override;

private:
    bool json_ = false;
};

} // namespace velm::cli
