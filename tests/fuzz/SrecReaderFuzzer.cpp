// SPDX-License-Identifier: Apache-2.0
// Feeds arbitrary text to the S-record reader and checks the readers'
// promises (ReaderPromises.h); what it accepts, written again as S3 records,
// reads back to the same image.
#include "ReaderPromises.h"

#include "image/SrecReader.h"
#include "image/SrecWriter.h"

#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace velm;
    static std::vector<std::uint8_t>& image = *new std::vector<std::uint8_t>(fuzz::kBufferSize);
    static std::vector<std::uint8_t>& again = *new std::vector<std::uint8_t>(fuzz::kBufferSize);
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const ImageReadResult read = fuzz::CheckedRead(
        "S-record reader", [&](std::span<std::uint8_t> buffer) { return SrecReader::ReadText(text, buffer); }, image);
    if (!read.ok || read.segments.Empty())
        return 0;
    std::string written;
    for (const ImageSegment& s : read.segments.List())
        written += SrecWriter::FormatImage(std::span(image).subspan(s.offset, s.length), read.base + s.offset);
    const ImageReadResult back = fuzz::CheckedRead(
        "S-record reader", [&](std::span<std::uint8_t> buffer) { return SrecReader::ReadText(written, buffer); },
        again);
    if (!back.ok || back.base != read.base || back.size != read.size || !(back.segments == read.segments) ||
        again != image)
        fuzz::Broken("S-record writer", "what it wrote reads back differently");
    return 0;
}
