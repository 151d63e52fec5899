// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velm::test {

// Turns blocks of bytes at 32-bit addresses into Intel HEX text. Blocks are written in the order
// given, without sorting or merging, and the upper address half last announced carries over from
// one block to the next. An empty list yields just the EOF record.
struct Block {
    std::uint32_t address;
    std::vector<std::uint8_t> bytes;
};

// Intel HEX for the blocks: an extended linear address record whenever the
// upper half changes, 16-byte data records, EOF.
inline std::string HexOf(const std::vector<Block>& blocks)
{
    std::string text;
    std::optional<std::uint32_t> upper;
    auto record = [&](std::uint8_t type, std::uint16_t address, const std::uint8_t* data, std::size_t n) {
        // The checksum makes all bytes of a record add up to zero modulo 256: 02 00 00 04 08 00
        // sums to 0E, so F2 is appended.
        std::uint8_t sum = static_cast<std::uint8_t>(n + (address >> 8) + (address & 0xFF) + type);
        text += fmt::format(":{:02X}{:04X}{:02X}", n, address, type);
        for (std::size_t i = 0; i < n; ++i) {
            text += fmt::format("{:02X}", data[i]);
            sum = static_cast<std::uint8_t>(sum + data[i]);
        }
        text += fmt::format("{:02X}\r\n", static_cast<std::uint8_t>(0u - sum));
    };
    for (const Block& block : blocks) {
        for (std::size_t i = 0; i < block.bytes.size(); i += 16) {
            const std::uint32_t address = block.address + static_cast<std::uint32_t>(i);
            // An empty optional differs from every value, so the first data record always gets an
            // address record ahead of it, even when the upper half is 0.
            if (upper != address >> 16) {
                upper = address >> 16;
                const std::uint8_t ela[2] = {static_cast<std::uint8_t>(*upper >> 8), static_cast<std::uint8_t>(*upper)};
                record(0x04, 0, ela, 2);
            }
            record(0x00, static_cast<std::uint16_t>(address), block.bytes.data() + i,
                   std::min<std::size_t>(16, block.bytes.size() - i));
        }
    }
    return text + ":00000001FF\r\n";
}

} // namespace velm::test
