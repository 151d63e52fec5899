// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "device/UsbBackend.h"
#include "sim/SimBus.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace velm::host {

// Name of the environment variable that asks for virtual chips.
inline constexpr const char* kSimulateEnvVar = "VELM_SIMULATE";

// Name of the environment variable that makes virtual chips as slow as real
// ones: "real" charges each round trip the time of a full-speed USB frame.
inline constexpr const char* kSimulateTimingEnvVar = "VELM_SIMULATE_TIMING";

// Parses a model list such as "VelmA100,VelmA100,VelmB200" (names in any case;
// blanks around the commas are allowed) into a bus with those chips attached,
// in that order. An item may end in "#N" to seed its chip's unique ID with N
// instead of its position, so that chips of several processes (the stations of
// a line) differ, and then in "@FILE" for a chip kept in FILE between
// processes (OpenChipFile; FILE holds no comma). An empty item, an unknown
// name or a chip file that cannot be taken gives null and a one-line `error`.
std::unique_ptr<sim::SimBus> MakeSimBus(std::string_view models, std::string& error);

// The one place where a front end chooses its bus: the `--simulate` value when
// given, else VELM_SIMULATE when set and not empty, else real USB through
// libusb. Null (with `error` set) only when a model list is bad.
std::unique_ptr<UsbBackend> MakeBackend(std::optional<std::string> simulateOption, std::string& error);

} // namespace velm::host
