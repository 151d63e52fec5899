// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "cli/Command.h"
#include "cli/DownloadChoices.h"
#include "cli/JobSetup.h"
#include "cli/SerialSetup.h"

#include <optional>
#include <string>

namespace velm::cli {

// `velm watch IMAGE`: the production line. Downloads IMAGE to every board
// that arrives, several at once, and serves a port again only after its board
// has left. One PASS/FAIL line per board (or JSON Lines), optionally a record
// file line per board. Ctrl-C ends it once the boards in hand are done; a
// second Ctrl-C stops those too.
class WatchCommand : public Command {
public:
    const char* Name() const override { return "watch"; }
    const char* Help() const override { return "Download IMAGE to each board as it is plugged in, until stopped"; }
    const char* Example() const override { return "velm watch firmware.hex --count 2 --record line3.csv"; }
    DeviceNeed Needs() const override { return DeviceNeed::Any; }
    void Configure(CLI::App& sub) override;
    int Run(CommandEnv& env) override;

private:
    std::string image_;
    std::optional<std::string> count_;
    std::optional<std::string> record_;
    bool json_ = false;
    bool yes_ = false;
    std::optional<std::string> address_;
    std::optional<std::string> size_;
    DownloadChoices choices_;
    SerialSetup::Options serial_;
};

} // namespace velm::cli
