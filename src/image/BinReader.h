// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "image/ImageReadResult.h"

#include <cstdint>
#include <filesystem>
#include <span>

namespace velm {

// Reads a raw binary image into the buffer from index 0. Every byte of the
// file is defined, 0xFF included. The base is guessed from a vector table (an
// initial stack pointer in SRAM and a reset address in flash): the reset
// address's flash offset in whole KiB; 0 when there is none. A file longer
// than the buffer is refused whole.
class BinReader {
public:
    static ImageReadResult ReadFile(const std::filesystem::path& path, std::span<std::uint8_t> buffer);
};

} // namespace velm
