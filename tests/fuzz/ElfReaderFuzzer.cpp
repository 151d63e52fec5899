// SPDX-License-Identifier: Apache-2.0
// Feeds arbitrary bytes to the ELF reader. Beyond the sanitizers' checks
// (every offset and size in the file is checked before use) it asserts the
// readers' promises (ReaderPromises.h) and that what the reader defined,
// written as S-records, reads back the same.
#include "ReaderPromises.h"

#include "image/ElfReader.h"
#include "image/SrecReader.h"
#include "image/SrecWriter.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace velm;
    static std::vector<std::uint8_t>& image = *new std::vector<std::uint8_t>(fuzz::kBufferSize);
    static std::vector<std::uint8_t>& again = *new std::vector<std::uint8_t>(fuzz::kBufferSize);
    const std::span<const std::uint8_t> file(data, size);
    const ImageReadResult read = fuzz::CheckedRead(
        "ELF reader", [&](std::span<std::uint8_t> buffer) { return ElfReader::ReadBytes(file, buffer); }, image);
    if (!read.ok)
        return 0;
    if (read.segments.Empty())
        fuzz::Broken("ELF reader", "accepted a file without loadable data");
    std::string text;
    for (const ImageSegment& s : read.segments.List())
        text += SrecWriter::FormatImage(std::span(image).subspan(s.offset, s.length), read.base + s.offset);
    const ImageReadResult back = fuzz::CheckedRead(
        "S-record reader", [&](std::span<std::uint8_t> buffer) { return SrecReader::ReadText(text, buffer); }, again);
    if (!back.ok || back.base != read.base || back.size != read.size || !(back.segments == read.segments) ||
        again != image)
        fuzz::Broken("ELF reader", "its image written as S-records reads back differently");
    return 0;
}
