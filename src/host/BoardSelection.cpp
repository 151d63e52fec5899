// SPDX-License-Identifier: Apache-2.0
#include "host/BoardSelection.h"

#include "host/WaitForBus.h"
#include "jobs/BoardIdentity.h"
#include "chip/UniqueIdHex.h"

#include <algorithm>
#include <cctype>

namespace velm::host {
namespace {

// Resolves a board selector against a fresh device list, and words or waits on the same selector.
// Matching and wording try the criteria in one order, all, port, UID, then position, so that a
// message names the criterion that was applied. Waiting repeats the whole match, so a UID selector
// reads the UIDs of the attached boards again at each check.
std::string Upper(std::string text)
{
    // The unsigned char parameter matters: toupper is undefined for negative values other than
    // EOF, which a plain char above 0x7F can become.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

} // namespace

std::vector<SelectedBoard> MatchBoards(UsbBackend& backend, Platform& quiet, const BoardSelector& selector)
{
    const std::vector<DeviceEntry> entries = ListDeviceEntries(backend);
    std::vector<SelectedBoard> matches;
    const std::string wantedUid = selector.uid ? Upper(*selector.uid) : std::string();
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const DeviceEntry& entry = entries[i];
        const int position = static_cast<int>(i);
        bool match = false;
        if (selector.all)
            match = true;
        else if (selector.port)
            match = entry.port == *selector.port;
        else if (selector.uid) {
            // Fresh for each candidate and compared only after rc::Ok, so that a failed read
            // cannot match on another board's bytes.
            std::vector<std::uint8_t> uid;
            match = ReadBoardUid(backend, quiet, entry.chipId, entry.index, uid, entry.port) == rc::Ok &&
                    UniqueIdHex(uid) == wantedUid;
        } else
            match = position == selector.position.value_or(0);
        if (match)
            matches.push_back({position, entry});
    }
    return matches;
}

std::string DescribeSelector(const BoardSelector& selector)
{
    if (selector.all)
        return "attached";
    if (selector.port)
        return "at port " + *selector.port;
    if (selector.uid)
        return "with UID " + *selector.uid;
    return "at position " + std::to_string(selector.position.value_or(0));
}

bool WaitForBoards(UsbBackend& backend, Platform& quiet, const BoardSelector& selector,
                   std::optional<std::chrono::milliseconds> timeout, const std::atomic<bool>* stop)
{
    return WaitForBus(backend, [&] { return !MatchBoards(backend, quiet, selector).empty(); }, timeout, stop);
}

} // namespace velm::host
