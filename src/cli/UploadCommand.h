// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "cli/Command.h"
#include "cli/JobSetup.h"

#include <string>

namespace velm::cli {

// `velm upload -o FILE`: the window's Upload. Reads --size bytes from
// --address (the whole flash without them) and saves them to FILE, raw for
// .bin and Intel HEX for .hex. FILE's name must be lower case, as the save
// rule writes a lower-case name.
class UploadCommand : public Command {
public:
    const char* Name() const override { return "upload"; }
    const char* Help() const override { return "Read the chip's memory into a binary, Intel HEX or S-record file"; }
    const char* Example() const override { return "velm upload --address 0x08000000 --size 0x4000 -o dump.bin"; }
    DeviceNeed Needs() const override { return DeviceNeed::One; }
    void Configure(CLI::App& sub) override;
    int Run(CommandEnv& env) override;

private:
    std::string output_;
    JobOptions job_;
};

} // namespace velm::cli
