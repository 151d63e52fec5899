// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace velm {

// A unique ID as one word: upper-case hex, two digits a byte, no separators,
// in the order the chip sends the bytes (the order of the UID log line).
std::string UniqueIdHex(const std::vector<std::uint8_t>& uid);

} // namespace velm
