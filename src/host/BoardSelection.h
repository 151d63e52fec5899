// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "chip/DeviceListing.h"

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace velm {
class Platform;
class UsbBackend;
} // namespace velm

namespace velm::host {

// Which attached boards a job command works on. At most one of position,
// port and uid is set; none set means position 0, `all` means every board.
struct BoardSelector {
    std::optional<int> position; // in the device list, from 0
    std::optional<std::string> port;
    std::optional<std::string> uid; // hex digits, any case
    bool all = false;
};

struct SelectedBoard {
    int position = 0; // in the device list
    DeviceEntry entry;
};

// The attached boards that the selector names, in device-list order. A UID is
// compared by connecting to each candidate (ReadBoardUid through `quiet`,
// whose log is not shown): a board that cannot tell its UID does not match.
std::vector<SelectedBoard> MatchBoards(UsbBackend& backend, Platform& quiet, const BoardSelector& selector);

// How the selector names its boards, for "no board <this>": "at position 3",
// "at port 1-4.2", "with UID 0A1B…", "attached".
std::string DescribeSelector(const BoardSelector& selector);

// Waits until MatchBoards finds a board (true), for at most `timeout` (none:
// without end), or until `*stop` is set (false).
bool WaitForBoards(UsbBackend& backend, Platform& quiet, const BoardSelector& selector,
                   std::optional<std::chrono::milliseconds> timeout, const std::atomic<bool>* stop);

} // namespace velm::host
