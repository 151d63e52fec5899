// SPDX-License-Identifier: Apache-2.0
#include "serial/Crc32.h"

namespace velm::serial {

// Computes the checksum one bit at a time, without a table; empty input gives 0.
std::uint32_t Crc32(std::span<const std::uint8_t> bytes)
{
    std::uint32_t crc = 0xFFFFFFFFu;
    for (const std::uint8_t byte : bytes) {
        // The mask below is all ones when the lowest bit is set and zero otherwise, so the
        // polynomial is applied without a branch.
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

} // namespace velm::serial
