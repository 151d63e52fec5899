// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "host/BoardJob.h"

#include <optional>
#include <string>
#include <vector>

namespace velm::host {

// What a watch did, told at its end: boards, passed, failed, yield, and each
// failure's cause with the number of boards it stopped.
class WatchTally {
public:
    struct Cause {
        std::string message;   // the result's message
        std::string causeLine; // the log line that names why; empty when none
        int count = 0;
    };

    void Add(const BoardOutcome& outcome);

    int Boards() const { return passed_ + Failed(); }
    int Passed() const { return passed_; }
    int Failed() const;
    // Passed boards per board, 0 to 1; none when no board came.
    std::optional<double> Yield() const;
    // In the order each cause was first met.
    const std::vector<Cause>& Causes() const { return causes_; }

    // "3 boards: 2 passed, 1 failed, yield 66.7%", then one line per cause:
    // "  1 x <message> (<cause line>)".
    std::string Text() const;
    // {"event":"summary","boards":…,"passed":…,"failed":…,"yield":…,
    //  "causes":[{"message":…,"cause":…,"count":…}]}
    std::string Json() const;

private:
    int passed_ = 0;
    std::vector<Cause> causes_;
};

} // namespace velm::host
