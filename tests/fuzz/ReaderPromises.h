// SPDX-License-Identifier: Apache-2.0
#pragma once

// The promises every image reader keeps, checked on one input: the outcome
// does not depend on what the buffer held before, a refusal names its cause
// in one line and defines nothing, segments lie within the buffer, and bytes
// outside them are never touched.
#include "image/ImageReadResult.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <vector>

namespace velm::fuzz {

inline constexpr std::size_t kBufferSize = 0x60000;

[[noreturn]] inline void Broken(const char* reader, const char* what)
{
    std::fprintf(stderr, "%s broke its promise: %s\n", reader, what);
    std::abort();
}

// True when bytes [from, to) all hold value; memcmp on whole blocks keeps the
// check cheaper than the reader under coverage instrumentation.
inline bool AllAre(const std::vector<std::uint8_t>& buffer, std::size_t from, std::size_t to, std::uint8_t value)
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

// Reads twice through read(buffer), into a buffer of 0xFF and one of 0x00,
// checks the promises and returns the first read; `ones` keeps its bytes.
template <typename Read>
ImageReadResult CheckedRead(const char* reader, Read read, std::vector<std::uint8_t>& ones)
{
    static std::vector<std::uint8_t>& zeros = *new std::vector<std::uint8_t>(kBufferSize);
    ones.assign(kBufferSize, 0xFF);
    std::memset(zeros.data(), 0x00, kBufferSize);
    ImageReadResult a = read(std::span<std::uint8_t>(ones));
    const ImageReadResult b = read(std::span<std::uint8_t>(zeros));
    if (a.ok != b.ok || a.error != b.error || a.base != b.base || a.size != b.size || !(a.segments == b.segments))
        Broken(reader, "outcome depends on the buffer's contents");
    if (!a.ok) {
        if (a.error.empty() || a.error.find('\n') != std::string::npos)
            Broken(reader, "refusal without a one-line cause");
        if (!a.segments.Empty())
            Broken(reader, "refusal with segments");
        return a;
    }
    if (!a.error.empty())
        Broken(reader, "success with a cause");
    if (a.size > kBufferSize)
        Broken(reader, "size beyond the buffer");
    std::uint64_t at = 0;
    bool first = true;
    for (const ImageSegment& s : a.segments.List()) {
        if (s.length == 0 || s.End() > kBufferSize || (!first && s.offset <= at))
            Broken(reader, "segments empty, beyond the buffer, out of order or touching");
        if (!AllAre(ones, at, s.offset, 0xFF) || !AllAre(zeros, at, s.offset, 0x00))
            Broken(reader, "a byte outside the segments was written");
        if (std::memcmp(ones.data() + s.offset, zeros.data() + s.offset, s.length) != 0)
            Broken(reader, "a segment byte was not written by the file");
        at = s.End();
        first = false;
    }
    if (!AllAre(ones, at, kBufferSize, 0xFF) || !AllAre(zeros, at, kBufferSize, 0x00))
        Broken(reader, "a byte after the last segment was written");
    return a;
}

} // namespace velm::fuzz
