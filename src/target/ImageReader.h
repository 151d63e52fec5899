#pragma once

#include "target/ImageReadResult.h"

#include <cstdint>
#include <filesystem>
#include <span>

namespace velm {

// Reads an image file by the extension of its path, in any case: ".hex" with
// HexReader, ".bin" with BinReader. A regular file with any other extension is
// read as no data at all; anything that is not a regular file is refused.
class ImageReader {
public:
    static ImageReadResult Read(const std::filesystem::path& path, std::span<std::uint8_t> buffer);
};

} // namespace velm
