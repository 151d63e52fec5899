// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "image/ImageReadResult.h"

#include <cstdint>
#include <filesystem>
#include <span>

namespace velm {

// Reads an image file by the extension of its path, in any case: ".hex" with
// HexReader, ".bin" with BinReader, ".elf", ".axf" and ".out" with ElfReader,
// ".srec", ".s19", ".s28", ".s37" and ".mot" with SrecReader. A file named as
// HEX, ELF or S-record whose first bytes show another of these formats (an
// ELF file called ".hex", say) is refused with a line naming what it is; a
// raw binary may hold any bytes. A regular file with
// any other extension is read as no data at all; anything that is not a
// regular file is refused.
class ImageReader {
public:
    static ImageReadResult Read(const std::filesystem::path& path, std::span<std::uint8_t> buffer);
};

} // namespace velm
