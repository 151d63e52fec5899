// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "chip/TargetDescriptor.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace velm {

inline constexpr std::uint16_t kVelmA100ChipId = 0x448;
inline constexpr std::uint16_t kVelmB200ChipId = 0x413;

// One option-byte word that a model's defaults set (all other bytes are 0xFF).
struct OptionWordDefault {
    std::uint8_t word;
    std::uint32_t value;
};

// How the first byte of the size word encodes the flash and SRAM sizes:
// ((byte >> shift) & mask) + 1 units.
struct SizeField {
    std::uint8_t shift;
    std::uint8_t mask;
    std::uint32_t unit;

    constexpr std::uint32_t Decode(std::uint8_t value) const
    {
        return ((static_cast<std::uint32_t>(value) >> shift & mask) + 1) * unit;
    }
};

// Every fact the host knows about one chip model, in one row. Whoever needs a
// model fact reads it here.
struct ModelMemoryMap {
    std::string_view displayName;
    std::uint16_t chipId;
    TargetDescriptor target; // flash, pages, sectors, UID, option bytes, SRAM size, size word
    std::uint32_t sramBase;
    std::uint32_t systemBase; // system memory: boot ROM, UID, size word, option bytes
    std::uint32_t systemSize;
    std::uint32_t uidSize;
    std::uint32_t writeGranularity; // a write's address and length are multiples of this
    SizeField flashSizeField;
    SizeField sramSizeField;
    std::array<OptionWordDefault, 3> optionDefaults;
    std::uint8_t optionDefaultCount;
    std::array<std::uint8_t, 3> comparedOptionWords; // byte offsets checked after an option-byte write
    std::uint8_t comparedOptionWordCount;
};

inline constexpr std::uint32_t kKiB = 1024;

inline constexpr std::array<ModelMemoryMap, 2> kMemoryMaps = {{
    {
        "VelmA100",
        kVelmA100ChipId,
        {0x08000000, 0x20000, 256, 0x2000, 0x1FFF3000, 0x1FFF3100, 32, 0x4000, 0x1FFF33F8},
        0x20000000,
        0x1FFF0000,
        0x10000,
        12,
        4,
        {0, 0x03, 32 * kKiB},
        {2, 0x03, 4 * kKiB},
        {{{0, 0x2755D8AA}, {2, 0xFFE0001F}, {6, 0x0000FFFF}}},
        3,
        {0, 8, 24},
        3,
    },
    {
        "VelmB200",
        kVelmB200ChipId,
        {0x08000000, 0x60000, 256, 0x800, 0x1FFF5800, 0x1FFF5000, 16, 0x8000, 0x1FFF5700},
        0x20000000,
        0x1FFF0000,
        0x10000,
        12,
        4,
        {0, 0x1F, 16 * kKiB},
        {5, 0x07, 8 * kKiB},
        {{{0, 0x8F5570AA}, {3, 0xF0000FFF}, {0, 0}}},
        2,
        {0, 12, 0},
        2,
    },
}};

// The row of a chip ID; null for a model the host does not know.
constexpr const ModelMemoryMap* FindMemoryMap(std::uint16_t chipId)
{
    for (const ModelMemoryMap& map : kMemoryMaps)
        if (map.chipId == chipId)
            return &map;
    return nullptr;
}

inline constexpr TargetDescriptor kVelmA100Target = kMemoryMaps[0].target;
inline constexpr TargetDescriptor kVelmB200Target = kMemoryMaps[1].target;

// The memory map of a model by its chip ID; nothing for an unknown ID.
constexpr std::optional<TargetDescriptor> TargetDescriptorFor(std::uint16_t chipId)
{
    if (const ModelMemoryMap* map = FindMemoryMap(chipId))
        return map->target;
    return std::nullopt;
}

} // namespace velm
