// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace velm::test {

// Builds small 32-bit ELF files for the reader's tests: an ARM executable
// unless the fields say otherwise, program headers right after the header,
// segment bytes after them in the given order.
struct ElfSegment {
    // Initialiser lists fill the fields in this order, physical before virtual, while the program
    // header stores the virtual address first.
    std::uint32_t type = 1; // PT_LOAD
    std::uint32_t physical = 0;
    std::uint32_t virtualAddress = 0;
    std::vector<std::uint8_t> bytes; // the file bytes
    std::uint32_t memorySize = 0;    // 0: as many as the file bytes
};

struct ElfFile {
    std::uint8_t elfClass = 1;
    std::uint8_t byteOrder = 1;
    std::uint16_t type = 2; // ET_EXEC
    std::uint16_t machine = 40;
    std::vector<ElfSegment> segments;

    std::string Build() const
    {
        std::vector<std::uint8_t> out(52, 0);
        // Stores the low byte first whatever byteOrder says; that field changes only byte 5 of the
        // file.
        auto put16 = [&](std::size_t at, std::uint32_t v) {
            out[at] = static_cast<std::uint8_t>(v);
            out[at + 1] = static_cast<std::uint8_t>(v >> 8);
        };
        auto put32 = [&](std::size_t at, std::uint32_t v) {
            for (int i = 0; i < 4; ++i)
                out[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
        };
        out[0] = 0x7F;
        out[1] = 'E';
        out[2] = 'L';
        out[3] = 'F';
        out[4] = elfClass;
        out[5] = byteOrder;
        out[6] = 1;
        put16(16, type);
        put16(18, machine);
        put32(20, 1);
        put32(28, 52); // e_phoff
        put16(40, 52);
        put16(42, 32);
        put16(44, static_cast<std::uint32_t>(segments.size()));
        // With two segments the first one's bytes start at 52 + 64 = 116. The loop moves offset on
        // by each file size, so a 10-byte first segment puts the second at 126.
        std::uint32_t offset = 52 + 32 * static_cast<std::uint32_t>(segments.size());
        // put32 writes only into bytes that exist, so the table needs its room before the loop
        // fills it; the loop's insert then appends behind it.
        out.resize(offset, 0);
        std::size_t at = 52;
        for (const ElfSegment& s : segments) {
            const auto fileSize = static_cast<std::uint32_t>(s.bytes.size());
            put32(at, s.type);
            put32(at + 4, offset);
            put32(at + 8, s.virtualAddress);
            put32(at + 12, s.physical);
            put32(at + 16, fileSize);
            put32(at + 20, s.memorySize != 0 ? s.memorySize : fileSize);
            put32(at + 24, 5);
            put32(at + 28, 4);
            out.insert(out.end(), s.bytes.begin(), s.bytes.end());
            offset += fileSize;
            at += 32;
        }
        return std::string(out.begin(), out.end());
    }
};

// One S-record line with its count and checksum, no line end.
inline std::string Srec(int type, std::uint32_t address, const std::vector<std::uint8_t>& data)
{
    // Indexed by the digit after the S, so type must be 0 to 9.
    static const int kAddressBytes[] = {2, 2, 3, 4, 2, 2, 3, 4, 3, 2};
    const int addressBytes = kAddressBytes[type];
    // The count covers address, data and checksum: S1 with two data bytes gives 2 + 2 + 1 = 5. It
    // is one byte wide, so S1 can carry at most 252 data bytes.
    std::vector<std::uint8_t> bytes = {static_cast<std::uint8_t>(addressBytes + data.size() + 1)};
    for (int i = addressBytes - 1; i >= 0; --i)
        bytes.push_back(static_cast<std::uint8_t>(address >> (8 * i)));
    bytes.insert(bytes.end(), data.begin(), data.end());
    unsigned sum = 0;
    std::string line = "S" + std::to_string(type);
    static const char kDigits[] = "0123456789ABCDEF";
    for (std::uint8_t b : bytes) {
        sum += b;
        line += kDigits[b >> 4];
        line += kDigits[b & 15];
    }
    // Ones' complement of the sum's low byte. S1 at address 0 with the single byte 1 sums to 4 + 0
    // + 0 + 1 = 5, which gives FA and the line S104000001FA.
    const auto check = static_cast<std::uint8_t>(~sum);
    line += kDigits[check >> 4];
    line += kDigits[check & 15];
    return line;
}

} // namespace velm::test
