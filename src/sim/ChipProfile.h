// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace velm::sim {

// What a virtual chip is made of: its memory map as the boot ROM exposes it and
// the factory contents of its system memory. The simulator keeps its own table
// so that it stays a stand-in for hardware and never borrows the host's model.
struct ChipProfile {
    std::string_view name;
    std::uint16_t chipId = 0;

    std::uint32_t flashBase = 0x08000000;
    std::uint32_t flashSize = 0;
    std::uint32_t sectorSize = 0; // unit of a sector erase
    std::uint32_t pageSize = 256; // unit of a page erase

    std::uint32_t sramBase = 0x20000000;
    std::uint32_t sramSize = 0;

    std::uint32_t uidAddress = 0;       // 12 bytes
    std::uint32_t flashSizeAddress = 0; // 4 bytes, the first one encodes the sizes
    std::uint8_t sizeByte = 0;

    std::uint32_t optionAddress = 0;
    std::uint32_t optionSize = 0;                    // at most 32
    std::array<std::uint8_t, 32> optionDefaults{};   // first optionSize bytes are used

    // Write protection, read from the option bytes themselves: bit n of the
    // low half of the word at wrpOffset guards sectors n * wrpSectorsPerBit up
    // to (n + 1) * wrpSectorsPerBit - 1 while it is clear. wrpBits = 0: none.
    std::uint32_t wrpOffset = 0;
    std::uint32_t wrpBits = 0;
    std::uint32_t wrpSectorsPerBit = 0;
};

inline constexpr std::uint32_t kUidSize = 12;
inline constexpr std::uint32_t kSizeWordSize = 4;
// Option byte 0 holds this value exactly when read protection is off.
inline constexpr std::uint8_t kRdpLevel0 = 0xAA;

// The boot ROM's command set, written down here again rather than shared
// with the host.
namespace opcode {
inline constexpr std::uint8_t kGet = 0x00;
inline constexpr std::uint8_t kGetId = 0x02;
inline constexpr std::uint8_t kReadMemory = 0x11;
inline constexpr std::uint8_t kGo = 0x21;
inline constexpr std::uint8_t kWriteMemory = 0x31;
inline constexpr std::uint8_t kExtendedErase = 0x44;
inline constexpr std::uint8_t kReadoutUnprotect = 0x92;
inline constexpr std::uint8_t kSync = 0x7F;
} // namespace opcode

inline constexpr std::array<ChipProfile, 2> kChipProfiles = {{
    {
        "VelmA100", 0x448,
        0x08000000, 0x20000, 0x2000, 256,
        0x20000000, 0x4000,
        0x1FFF3000, 0x1FFF33F8, 0x0F,
        0x1FFF3100, 32,
        {0xAA, 0xD8, 0x55, 0x27, 0xFF, 0xFF, 0xFF, 0xFF, 0x1F, 0x00, 0xE0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
         0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF},
        24, 16, 1, // one 8 KiB sector per bit
    },
    {
        "VelmB200", 0x413,
        0x08000000, 0x60000, 0x800, 256,
        0x20000000, 0x8000,
        0x1FFF5800, 0x1FFF5700, 0x77,
        0x1FFF5000, 16,
        {0xAA, 0x70, 0x55, 0x8F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F, 0x00, 0xF0,
         0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
        12, 12, 16, // sixteen 2 KiB sectors (32 KiB) per bit; bits 15..12 guard nothing
    },
}};

// Null for an ID or name the simulator does not know. Names match exactly.
inline const ChipProfile* FindChipProfile(std::uint16_t chipId)
{
    for (const auto& p : kChipProfiles)
        if (p.chipId == chipId)
            return &p;
    return nullptr;
}

inline const ChipProfile* FindChipProfile(std::string_view name)
{
    for (const auto& p : kChipProfiles)
        if (p.name == name)
            return &p;
    return nullptr;
}

} // namespace velm::sim
