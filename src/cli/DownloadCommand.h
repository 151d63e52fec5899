// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "cli/Command.h"
#include "cli/DownloadChoices.h"
#include "cli/JobSetup.h"
#include "cli/SerialSetup.h"

#include <string>

namespace velm::cli {

// `velm download IMAGE`: the window's Download with IMAGE loaded, against the
// selected board (or every board with --all). Prints the job's log, then
// "PASS" or "FAIL: <message>"; the exit status is the job's result.
class DownloadCommand : public Command {
public:
    const char* Name() const override { return "download"; }
    const char* Help() const override
    {
        return "Erase, program and verify IMAGE, optionally write the option bytes and start it";
    }
    const char* Example() const override { return "velm download --port 1-1 firmware.hex"; }
    DeviceNeed Needs() const override { return DeviceNeed::One; }
    void Configure(CLI::App& sub) override;
    int Run(CommandEnv& env) override;

private:
    std::string image_;
    DownloadChoices choices_;
    JobOptions job_;
    SerialSetup::Options serial_;
};

} // namespace velm::cli
