// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "cli/BoardQuery.h"
#include "cli/Command.h"

#include <string>
#include <vector>

namespace CLI {
class Option;
}

namespace velm::cli {

// `velm option-bytes [--model M] [--set FIELD=TEXT ...]`: starts from the
// model's default option bytes, applies each --set in order and prints the
// decoded fields and the bytes a Download would write. Needs no device.
// With a board (--device, --port or --uid) it starts from that chip's option
// bytes instead, read from it; nothing is written.
class OptionBytesCommand : public Command {
public:
    const char* Name() const override { return "option-bytes"; }
    const char* Help() const override
    {
        return "Show the option-byte fields and bytes of a model or of an attached chip, edited by --set";
    }
    const char* Example() const override
    {
        return "velm option-bytes --model VelmB200 --set IWDG_SW=0\nvelm option-bytes --device 0";
    }
    DeviceNeed Needs() const override { return board_.NamesBoard() ? DeviceNeed::One : DeviceNeed::None; }
    void Configure(CLI::App& sub) override;
    int Run(CommandEnv& env) override;

private:
    int Print(CommandEnv& env, std::uint16_t chipId, std::vector<std::uint8_t> bytes);

    std::string model_ = "VelmA100";
    CLI::Option* modelOption_ = nullptr;
    std::vector<std::string> sets_;
    BoardQueryOptions board_;
};

} // namespace velm::cli
