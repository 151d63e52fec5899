// SPDX-License-Identifier: Apache-2.0
#include "host/BoardListing.h"

#include "device/ProbeDevice.h"
#include "device/UsbOpenErrorText.h"
#include "chip/DeviceListing.h"
#include "chip/ModelTable.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>

namespace velm::host {
namespace {

// Probes the listed devices and shows them as an aligned table or as JSON. ListBoards does all the
// device work, and the two formatters only read its rows, so both report the same states without
// touching a device. A model missing from the table is shown by its chip ID in hex.
std::string ModelName(std::uint16_t chipId)
{
    for (const auto& row : kModelTable)
        if (row.chipId == chipId)
            return std::string(row.displayName);
    return fmt::format("0x{:03X}", chipId);
}

// Pads to at least three digits: 0x41 becomes "0x041", while 0x1234 keeps all four.
std::string ChipIdText(std::uint16_t chipId) { return fmt::format("0x{:03X}", chipId); }

} // namespace

std::vector<BoardStatus> ListBoards(UsbBackend& backend)
{
    std::vector<BoardStatus> boards;
    int position = 0;
    for (const DeviceEntry& entry : ListDeviceEntries(backend)) {
        BoardStatus board;
        // Counts the listed entries from 0, apart from the entry's own index, which is copied
        // below.
        board.position = position++;
        board.model = ModelName(entry.chipId);
        board.chipId = entry.chipId;
        board.index = entry.index;
        board.port = entry.port;
        // An entry without a device cannot be probed and is reported as gone.
        board.state = entry.device ? ProbeDevice(backend, *entry.device) : UsbOpenError::Gone;
        board.entry = entry.text;
        boards.push_back(std::move(board));
    }
    return boards;
}

std::string BoardListText(const std::vector<BoardStatus>& boards)
{
    // No boards give an empty text, without even the headings.
    if (boards.empty())
        return {};
    using Row = std::array<std::string, 6>;
    // The headings are the first row, so the width pass below covers them too.
    std::vector<Row> rows{{"#", "Model", "Chip ID", "Port", "State", "Window entry"}};
    for (const BoardStatus& board : boards)
        rows.push_back({std::to_string(board.position), board.model, ChipIdText(board.chipId), board.port,
                        std::string(UsbOpenStateName(board.state)), board.entry});
    // The braces set the widths to zero, which the maximum below needs as its start.
    std::array<std::size_t, 6> widths{};
    for (const Row& row : rows)
        for (std::size_t column = 0; column < row.size(); ++column)
            widths[column] = std::max(widths[column], row[column].size());

    std::string text;
    for (const Row& row : rows) {
        std::string line;
        for (std::size_t column = 0; column < row.size(); ++column) {
            // Two blanks between columns; the last one is not padded.
            line += column + 1 < row.size() ? fmt::format("{:<{}}  ", row[column], widths[column]) : row[column];
        }
        text += line + '\n';
    }

    // Each fix once, in the order its state first shows.
    std::vector<UsbOpenError> explained;
    for (const BoardStatus& board : boards) {
        const std::string_view fix = UsbOpenFix(board.state);
        if (fix.empty() || std::find(explained.begin(), explained.end(), board.state) != explained.end())
            continue;
        // The list is empty only before the first fix, so one blank line parts the table from the
        // notes, and a table without fixes gets none.
        if (explained.empty())
            text += '\n';
        explained.push_back(board.state);
        text += fmt::format("{}: {}\n", UsbOpenStateName(board.state), fix);
    }
    return text;
}

std::string BoardListJson(const std::vector<BoardStatus>& boards)
{
    // Fields in the order a reader looks for them, not sorted by name.
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    // With no boards the loop adds nothing and the result is "[]".
    for (const BoardStatus& board : boards) {
        const std::string_view fix = UsbOpenFix(board.state);
        nlohmann::ordered_json item = nlohmann::ordered_json::object();
        item["position"] = board.position;
        item["model"] = board.model;
        item["chipId"] = ChipIdText(board.chipId);
        item["index"] = board.index;
        item["port"] = board.port;
        item["state"] = std::string(UsbOpenStateName(board.state));
        // The key is present in every item, with null when the state has no fix, so a reader need
        // not test for it.
        item["fix"] = fix.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(std::string(fix));
        item["entry"] = board.entry;
        list.push_back(std::move(item));
    }
    // By default dump throws on strings that are not valid UTF-8, so the row texts must be UTF-8.
    return list.dump(2);
}

} // namespace velm::host
