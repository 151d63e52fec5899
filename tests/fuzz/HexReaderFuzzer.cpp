// SPDX-License-Identifier: Apache-2.0
// Feeds arbitrary text to the HEX reader and arbitrary bytes to the HEX
// writer. Beyond the sanitizers' checks it asserts the reader's promises:
// segments lie within the buffer, every byte inside a segment was written by
// a record and no byte outside one was touched, a refusal names its cause in
// one line, and what the writer exports reads back to the same bytes and
// segments.
#include "image/HexReader.h"
#include "image/ImageWriter.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr std::size_t kBufferSize = 0x60000;
constexpr std::uint32_t kFlash = 0x08000000;

[[noreturn]] void Broken(const char* what)
{
    std::fprintf(stderr, "HEX reader broke its promise: %s\n", what);
    std::abort();
}

// True when bytes [from, to) all hold value. memcmp on whole blocks: a plain
// loop here would be instrumented for coverage and cost more than the reader.
bool AllAre(const std::vector<std::uint8_t>& buffer, std::size_t from, std::size_t to, std::uint8_t value)
{
    constexpr std::size_t kBlock = 4096;
    static const std::vector<std::uint8_t> zeros(kBlock, 0x00);
    static const std::vector<std::uint8_t> ones(kBlock, 0xFF);
    const std::uint8_t* same = (value == 0 ? zeros : ones).data();
    while (from < to) {
        const std::size_t n = std::min(kBlock, to - from);
        if (std::memcmp(buffer.data() + from, same, n) != 0)
            return false;
        from += n;
    }
    return true;
}

void CheckSegments(const velm::ImageSegments& segments)
{
    std::uint64_t previousEnd = 0;
    bool first = true;
    for (const velm::ImageSegment& s : segments.List()) {
        if (s.length == 0 || s.End() > kBufferSize)
            Broken("segment empty or beyond the buffer");
        if (!first && s.offset <= previousEnd)
            Broken("segments out of order, overlapping or touching");
        previousEnd = s.End();
        first = false;
    }
}

// Reads text into two buffers filled differently: what the file defines must
// not depend on what was there before, and nothing else may change.
void ReadAsHex(std::string_view text)
{
    static std::vector<std::uint8_t>& ones = *new std::vector<std::uint8_t>(kBufferSize);
    static std::vector<std::uint8_t>& zeros = *new std::vector<std::uint8_t>(kBufferSize);
    static std::vector<std::uint8_t>& again = *new std::vector<std::uint8_t>(kBufferSize);
    std::memset(ones.data(), 0xFF, kBufferSize);
    std::memset(zeros.data(), 0x00, kBufferSize);

    const velm::ImageReadResult a = velm::HexReader::ReadText(text, ones);
    const velm::ImageReadResult b = velm::HexReader::ReadText(text, zeros);
    if (a.ok != b.ok || a.error != b.error || a.base != b.base || a.size != b.size || !(a.segments == b.segments))
        Broken("outcome depends on the buffer's contents");
    if (!a.ok) {
        if (a.error.empty() || a.error.find('\n') != std::string::npos)
            Broken("refusal without a one-line cause");
        if (!a.segments.Empty())
            Broken("refusal with segments");
        return;
    }
    if (!a.error.empty())
        Broken("success with a cause");
    if (a.size > kBufferSize)
        Broken("size beyond the buffer");
    CheckSegments(a.segments);
    std::size_t at = 0;
    for (const velm::ImageSegment& s : a.segments.List()) {
        if (!AllAre(ones, at, s.offset, 0xFF) || !AllAre(zeros, at, s.offset, 0x00))
            Broken("a byte outside the segments was written");
        if (std::memcmp(ones.data() + s.offset, zeros.data() + s.offset, s.length) != 0)
            Broken("a segment byte was not written by a record");
        at = static_cast<std::size_t>(s.End());
    }
    if (!AllAre(ones, at, kBufferSize, 0xFF) || !AllAre(zeros, at, kBufferSize, 0x00))
        Broken("a byte after the last segment was written");

    // The defined bytes, exported segment by segment at their addresses, read
    // back to the same segments and bytes. Only for 16 MiB regions: the
    // system-memory placement maps addresses differently.
    if ((a.base & 0x00FFFFFF) != 0 || a.segments.Empty())
        return;
    std::string hex;
    for (const velm::ImageSegment& s : a.segments.List())
        hex += velm::ImageWriter::FormatHexImage(std::span(ones).subspan(s.offset, s.length), a.base + s.offset);
    std::memset(again.data(), 0xFF, kBufferSize);
    const velm::ImageReadResult back = velm::HexReader::ReadText(hex, again);
    if (!back.ok)
        Broken("exported image does not read back");
    if (back.base != a.base || !(back.segments == a.segments) || std::memcmp(again.data(), ones.data(), kBufferSize) != 0)
        Broken("exported image reads back differently");
}

// The input as raw bytes, exported from a flash address the first bytes
// choose, reads back to the same bytes as one segment.
void WriteAsHex(const std::uint8_t* data, std::size_t size)
{
    if (size < 4)
        return;
    static std::vector<std::uint8_t>& buffer = *new std::vector<std::uint8_t>(kBufferSize);
    const std::size_t n = std::min(size - 4, kBufferSize);
    const std::uint32_t pick = static_cast<std::uint32_t>(data[0]) | static_cast<std::uint32_t>(data[1]) << 8 |
                               static_cast<std::uint32_t>(data[2]) << 16 | static_cast<std::uint32_t>(data[3]) << 24;
    const std::uint32_t index = pick % static_cast<std::uint32_t>(kBufferSize - n + 1);
    const std::uint32_t start = kFlash + index;
    const std::span<const std::uint8_t> bytes(data + 4, n);
    const std::string hex = velm::ImageWriter::FormatHexImage(bytes, start);
    std::memset(buffer.data(), 0xFF, kBufferSize);
    const velm::ImageReadResult back = velm::HexReader::ReadText(hex, buffer);
    if (!back.ok)
        Broken("written HEX does not read back");
    if (n == 0) {
        if (!back.segments.Empty())
            Broken("no bytes written, yet a segment read back");
        return;
    }
    const std::vector<velm::ImageSegment> one = {{index, static_cast<std::uint32_t>(n)}};
    if (back.segments.List() != one)
        Broken("written bytes do not read back as one segment");
    if (back.base != kFlash || back.size != start + n - (start & 0xFFFF0000))
        Broken("written HEX reads back with another base or size");
    if (std::memcmp(buffer.data() + index, bytes.data(), n) != 0)
        Broken("written bytes read back differently");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    ReadAsHex(std::string_view(reinterpret_cast<const char*>(data), size));
    WriteAsHex(data, size);
    return 0;
}
