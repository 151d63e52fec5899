// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "cli/Command.h"
#include "device/ResultCode.h"

#include <functional>
#include <optional>
#include <string>

namespace velm::host {
struct ChipReport;
}

namespace velm::cli {

// The board choice of a command that asks chips about themselves (info, and
// option-bytes with a board): which boards, and the answer to the
// read-protection question.
struct BoardQueryOptions {
    std::optional<std::string> device;
    std::optional<std::string> port;
    std::optional<std::string> uid;
    bool all = false;
    bool json = false;
    bool yes = false;

    bool NamesBoard() const { return device || port || uid || all; }
};

class BoardQuery {
public:
    // Adds --device, --port, --uid and --yes, and with `withAll` --all.
    static void AddOptions(CLI::App& sub, BoardQueryOptions& options, bool withAll);

    // Reads the report of each chosen board in device-list order and hands it
    // to `each` with its result and the line that says why it failed (empty
    // when none). Nothing is removed without --yes or a Yes at the terminal.
    // Returns the first non-zero status `each` gave, 64 for a bad choice, or
    // 40 (after one line on stderr) when no board matches.
    using Each = std::function<int(const host::ChipReport& report, ResultCode result, const std::string& cause)>;
    static int Run(const char* command, const BoardQueryOptions& options, CommandEnv& env, const Each& each);
};

} // namespace velm::cli
