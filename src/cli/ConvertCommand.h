// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "cli/Command.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velm::cli {

// `velm convert IN OUT`: loads IN as the window's open button does and writes
// the loaded range to OUT, raw or Intel HEX by OUT's extension: from the
// application address to the end of the sector that holds the last defined
// byte, gaps as 0xFF. --address and --size answer the address dialog. What it
// writes converts back to the same file.
class ConvertCommand : public Command {
public:
    const char* Name() const override { return "convert"; }
    const char* Help() const override { return "Convert an image (Intel HEX, ELF, S-records or binary) into Intel HEX, S-records or binary"; }
    const char* Example() const override { return "velm convert firmware.hex firmware.bin"; }
    DeviceNeed Needs() const override { return DeviceNeed::None; }
    void Configure(CLI::App& sub) override;
    int Run(CommandEnv& env) override;

private:
    std::string input_;
    std::string output_;
    std::optional<std::string> address_;
    std::optional<std::string> size_;
    std::string model_ = "VelmA100";
};

} // namespace velm::cli
