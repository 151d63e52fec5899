// SPDX-License-Identifier: Apache-2.0
#include "image/ImageReader.h"

#include "image/BinReader.h"
#include "image/ElfReader.h"
#include "image/HexReader.h"
#include "image/ImageFormat.h"
#include "image/InputFile.h"
#include "image/SrecReader.h"

#include <string>

namespace velm {
namespace {

// The first bytes of the file, enough to tell the formats apart; false with
// error set when the file cannot be read.
bool ReadHead(const std::filesystem::path& path, std::span<std::uint8_t> head, std::size_t& got, std::string& error)
{
    InputFile file;
    if (!file.Open(path, error))
        return false;
    got = 0;
    while (got < head.size()) {
        const long long n = file.Read(head.data() + got, head.size() - got, error);
        if (n < 0)
            return false;
        if (n == 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace

ImageReadResult ImageReader::Read(const std::filesystem::path& path, std::span<std::uint8_t> buffer)
{
    ImageReadResult result;
    const ImageFormat named = ImageFormatOfName(path);
    // A raw binary may hold any bytes, text and ELF headers included.
    if (named == ImageFormat::Bin)
        return BinReader::ReadFile(path, buffer);
    std::uint8_t head[64];
    std::size_t got = 0;
    if (!ReadHead(path, head, got, result.error))
        return result;
    const ImageFormat content = ImageFormatOfContent(std::span<const std::uint8_t>(head, got));
    if (named == ImageFormat::Other) {
        // Records under a name no format claims would read as no data at all.
        if (content != ImageFormat::Other)
            result.error = UnnamedImageCause(content);
        else
            result.ok = true;
        return result;
    }
    if (content != ImageFormat::Other && content != named) {
        result.error = MisnamedImageCause(named, content);
        return result;
    }
    switch (named) {
    case ImageFormat::Hex:
        return HexReader::ReadFile(path, buffer);
    case ImageFormat::Elf:
        return ElfReader::ReadFile(path, buffer);
    case ImageFormat::Srec:
        return SrecReader::ReadFile(path, buffer);
    case ImageFormat::Bin:
    case ImageFormat::Other:
        break;
    }
    return result;
}

} // namespace velm
