// SPDX-License-Identifier: Apache-2.0
#include "image/BinReader.h"

#include "image/InputFile.h"

#include <fmt/format.h>

#include <string>
#include <utility>

namespace velm {
namespace {

// Copies a raw file into the caller's buffer until a read returns 0, then takes the image base
// from its first eight bytes. The length is checked against the size found at opening, and again
// by a one-byte probe once the buffer is full, so a file that fits exactly still passes.
ImageReadResult Refused(std::string cause)
{
    ImageReadResult result;
    result.error = std::move(cause);
    return result;
}

std::string TooLong(std::uint64_t size, std::size_t capacity)
{
    return fmt::format("File is 0x{:X} bytes long, more than the 0x{:X}-byte image buffer.", size, capacity);
}

} // namespace

ImageReadResult BinReader::ReadFile(const std::filesystem::path& path, std::span<std::uint8_t> buffer)
{
    InputFile file;
    std::string error;
    if (!file.Open(path, error))
        return Refused(std::move(error));
    if (file.Size() > buffer.size())
        return Refused(TooLong(file.Size(), buffer.size()));

    std::size_t total = 0;
    for (;;) {
        // With no room left a read could only ask for 0 bytes, and its 0 would look like the end
        // of the file; hence one byte is asked for, outside the buffer.
        if (total == buffer.size()) {
            // The file grew while being read; refuse it rather than cut it.
            char probe;
            const long long more = file.Read(&probe, 1, error);
            if (more < 0)
                return Refused(std::move(error));
            if (more > 0)
                return Refused(fmt::format("File is longer than the 0x{:X}-byte image buffer.", buffer.size()));
            break;
        }
        const long long got = file.Read(buffer.data() + total, buffer.size() - total, error);
        if (got < 0)
            return Refused(std::move(error));
        if (got == 0)
            break;
        total += static_cast<std::size_t>(got);
    }

    ImageReadResult result;
    result.ok = true;
    result.size = static_cast<std::uint32_t>(total);
    result.segments.Add(0, result.size);
    if (total >= 8) {
        auto word = [&](std::size_t at) {
            return static_cast<std::uint32_t>(buffer[at]) | static_cast<std::uint32_t>(buffer[at + 1]) << 8 |
                   static_cast<std::uint32_t>(buffer[at + 2]) << 16 | static_cast<std::uint32_t>(buffer[at + 3]) << 24;
        };
        const std::uint32_t w0 = word(0);
        const std::uint32_t w1 = word(4);
        // Only the top bytes are tested. A reset address of 0x08004131 keeps 0x4131 & 0xFFFC00 =
        // 0x4000, so the base becomes 0x08004000; the mask also drops the Thumb bit.
        if ((w0 & 0xFF000000) == 0x20000000 && (w1 & 0xFF000000) == 0x08000000)
            result.base = 0x08000000 + (w1 & 0x00FFFC00);
    }
    return result;
}

} // namespace velm
