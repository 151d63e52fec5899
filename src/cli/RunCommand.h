// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "cli/Command.h"
#include "cli/JobSetup.h"

#include <optional>
#include <string>

namespace velm::cli {

// `velm run [IMAGE]`: the window's Run to App. The application starts at
// IMAGE's first address, or at 0x08000000 without an image.
class RunCommand : public Command {
public:
    const char* Name() const override { return "run"; }
    const char* Help() const override { return "Start the application in flash (at IMAGE's first address)"; }
    const char* Example() const override { return "velm run --all"; }
    DeviceNeed Needs() const override { return DeviceNeed::One; }
    void Configure(CLI::App& sub) override;
    int Run(CommandEnv& env) override;

private:
    std::optional<std::string> image_;
    JobOptions job_;
};

} // namespace velm::cli
