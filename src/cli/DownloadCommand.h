#pragma once

#include "cli/Command.h"
#include "cli/JobSetup.h"

#include <string>
#include <vector>

namespace velm::cli {

// `velm download IMAGE`: the window's Download with IMAGE loaded, against
// device-list entry --device. Prints the job's log, then "PASS" or
// "FAIL: <message>"; the exit status is the job's result.
class DownloadCommand : public Command {
public:
    const char* Name() const override { return "download"; }
    const char* Help() const override
    {
        return "Erase, program and verify IMAGE, optionally write the option bytes and start it";
    }
    DeviceNeed Needs() const override { return DeviceNeed::One; }
    void Configure(CLI::App& sub) override;
    int Run(CommandEnv& env) override;

private:
    std::string image_;
    std::string erase_ = "sectors";
    bool noProgram_ = false;
    bool noVerify_ = false;
    bool run_ = false;
    bool skipUnchanged_ = false;
    bool optionBytes_ = false;
    std::vector<std::string> sets_;
    JobOptions job_;
};

} // namespace velm::cli
