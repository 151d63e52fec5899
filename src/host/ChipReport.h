// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "chip/DeviceListing.h"
#include "device/ResultCode.h"

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velm {
class Platform;
class UsbBackend;
} // namespace velm

namespace velm::host {

// What one chip says about itself, as `velm info` shows it.
struct ChipReport {
    std::string port;
    std::string model;              // from the enumeration's product ID
    std::uint16_t productId = 0;    // the enumeration's
    std::optional<std::uint16_t> chipId; // from Get ID; none when no whole reply came
    std::optional<std::uint8_t> bootRomVersion; // from Get, e.g. 0x10 for 1.0
    std::vector<std::uint8_t> commands;         // from Get, the opcodes it takes
    // The chip refused the probe read and its protection was kept: nothing
    // below was read.
    bool readProtected = false;
    bool protectionRemoved = false; // removed in this connect (with --yes or a Yes)
    std::vector<std::uint8_t> optionBytes;
    std::uint32_t flashSize = 0; // bytes, as the size word tells
    std::uint32_t sramSize = 0;
    std::vector<std::uint8_t> uid;
};

// Connects to the board of `entry` and reads its report: the boot ROM's
// replies to Get and Get ID, then (unless the chip is read-protected and the
// platform answers No to the question) the option bytes, the size word and
// the UID. Nothing is written, except the Readout Unprotect the platform
// agrees to. Returns rc::Ok (a read-protected chip included), or the failing
// code with `cause` set to the line that says why, when there is one.
ResultCode ReadChipReport(UsbBackend& backend, Platform& platform, const DeviceEntry& entry,
                          const std::atomic<bool>* stop, ChipReport& report, std::string& cause);

// The boot ROM command an opcode stands for ("Read Memory"), or "" when unknown.
std::string CommandName(std::uint8_t opcode);

// Option bytes as `velm option-bytes` prints them: one line per field in
// display order, GROUP<TAB>FIELD<TAB>VALUE, then "Bytes: " and each byte of
// the model's area as two hex digits and a blank. Ends with a line end.
std::string OptionBytesText(const std::vector<std::uint8_t>& bytes, std::uint16_t chipId);

// The report as text, one "Name: value" line each, then the option bytes
// decoded as `velm option-bytes` prints them. Ends with a line end.
std::string ChipReportText(const ChipReport& report);

// The report as one JSON object (one line, no line end): event "info".
std::string ChipReportJson(const ChipReport& report);

} // namespace velm::host
