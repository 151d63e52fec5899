// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "device/UsbBackend.h"

#include <cstdint>
#include <string>
#include <vector>

namespace velm::host {

// One attached boot ROM as `velm list` shows it.
struct BoardStatus {
    int position = 0;      // in the device list: what --device takes
    std::string model;     // "VelmA100"
    std::uint16_t chipId = 0;
    int index = 0;         // among the boards of that model
    std::string port;      // USB port path, "1-4.2"
    UsbOpenError state = UsbOpenError::None; // None: ready
    std::string entry;     // the window's entry, "VelmA100 - ARM Device in DFU Mode(USB0)"
};

// The device list with each board's state: every entry is probed (opened,
// interface 0 claimed and released; nothing is sent). Empty when the bus
// cannot be listed.
std::vector<BoardStatus> ListBoards(UsbBackend& backend);

// An aligned table, one row per board under a header line, then one line per
// state that has a fix ("no permission: install the udev rule ..."), each
// once. Ends with a line end; empty for no boards.
std::string BoardListText(const std::vector<BoardStatus>& boards);

// The same as a JSON array of objects with the fields, in this order,
// position, model, chipId ("0x448"), index, port, state ("ready", "no
// permission", "busy", "no driver", "gone", "cannot open"), fix (null when
// there is none) and entry. Indented by two; "[]" for no boards. No line end.
std::string BoardListJson(const std::vector<BoardStatus>& boards);

} // namespace velm::host
