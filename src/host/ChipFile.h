// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "sim/ChipProfile.h"
#include "sim/VirtualChip.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace velm::host {

// A virtual chip that outlives its process: its flash, option bytes (and so
// its read and write protection), UID and size byte are kept in a file.
//
// File format, version 1; numbers little-endian:
//   offset  size  field
//        0     8  "VELMCHIP"
//        8     2  format version (1)
//       10     2  chip ID (0x448, 0x413)
//       12     4  flash size in bytes
//       16     1  size of the option-byte area (at most 32)
//       17     1  the size byte (flash and SRAM size as the chip reports them)
//       18     2  zero
//       20    12  unique ID
//       32    32  option bytes; those past the area's size are zero
//       64     …  the flash, flash-size bytes, nothing after it
//
// SRAM and the boot ROM's state are not kept: each process meets a chip
// freshly booted.
struct ChipFileContents {
    std::uint16_t chipId = 0;
    std::vector<std::uint8_t> flash;
    std::vector<std::uint8_t> options;
    sim::VirtualChip::Uid uid{};
    std::uint8_t sizeByte = 0;
};

inline constexpr std::uint16_t kChipFileVersion = 1;
inline constexpr std::size_t kChipFileHeaderSize = 64;

std::vector<std::uint8_t> EncodeChipFile(const ChipFileContents& contents);
// Nothing, and `why` (without the path), for bytes that are not a file of
// this profile's chip: wrong mark, version, model, sizes, or a short file.
std::optional<ChipFileContents> DecodeChipFile(std::span<const std::uint8_t> bytes, const sim::ChipProfile& profile,
                                               std::string& why);

// Takes the chip of `profile` kept in `path`: loaded when the file exists,
// else made (seeded with `seed`, as an unkept chip would be) and written at
// once. From then on the file is written again, atomically, whenever a host
// lets go of the chip after a session that changed it. The file is held for
// the chip's life: a second holder, in this process or another, is refused.
// Null with a one-line `error` naming the file and the cause.
std::shared_ptr<sim::VirtualChip> OpenChipFile(const sim::ChipProfile& profile, const std::filesystem::path& path,
                                               std::uint32_t seed, std::string& error);

} // namespace velm::host
