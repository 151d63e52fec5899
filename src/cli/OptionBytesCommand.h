// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "cli/Command.h"

#include <string>
#include <vector>

namespace velm::cli {

// `velm option-bytes [--model M] [--set FIELD=TEXT ...]`: starts from the
// model's default option bytes, applies each --set in order and prints the
// decoded fields and the bytes a Download would write. Needs no device.
class OptionBytesCommand : public Command {
public:
    const char* Name() const override { return "option-bytes"; }
    const char* Help() const override { return "Show the option-byte fields and bytes, edited by --set"; }
    const char* Example() const override { return "velm option-bytes --model VelmB200 --set BOR_LEV=5"; }
    DeviceNeed Needs() const override { return DeviceNeed::None; }
    void Configure(CLI::App& sub) override;
    int Run(CommandEnv& env) override;

private:
    std::string model_ = "VelmA100";
    std::vector<std::string> sets_;
};

} // namespace velm::cli
