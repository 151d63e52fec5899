// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdint>
#include <span>

namespace velm::serial {

// CRC-32 as zlib and Ethernet compute it (reflected 0xEDB88320, initial and
// final XOR 0xFFFFFFFF): "123456789" gives 0xCBF43926.
std::uint32_t Crc32(std::span<const std::uint8_t> bytes);

} // namespace velm::serial
