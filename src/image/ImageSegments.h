// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdint>
#include <vector>

namespace velm {

// A run of bytes that the image file actually defines. offset is an index into
// the image buffer, so the chip address is imageBase + offset.
struct ImageSegment {
    std::uint32_t offset = 0;
    std::uint32_t length = 0;

    std::uint64_t End() const { return std::uint64_t{offset} + length; }
    friend bool operator==(const ImageSegment&, const ImageSegment&) = default;
};

// The defined bytes of a loaded image: sorted, non-overlapping, non-adjacent
// segments. Bytes outside them are never erased, programmed or verified, even
// though the buffer holds 0xFF there; explicit 0xFF bytes inside them count.
class ImageSegments {
public:
    void Clear() { segments_.clear(); }
    // Adds [offset, offset + length); overlapping and touching runs merge.
    void Add(std::uint32_t offset, std::uint32_t length);
    // Keeps only the bytes inside [offset, offset + length).
    void Clip(std::uint32_t offset, std::uint32_t length);
    // Every segment moved up by delta (the bytes moved in the buffer).
    void Shift(std::uint32_t delta);

    bool Empty() const { return segments_.empty(); }
    const std::vector<ImageSegment>& List() const { return segments_; }
    std::uint64_t DefinedBytes() const;
    // True when any byte of [offset, offset + length) is defined.
    bool Touches(std::uint32_t offset, std::uint32_t length) const;
    bool Defined(std::uint32_t index) const { return Touches(index, 1); }

    friend bool operator==(const ImageSegments&, const ImageSegments&) = default;

private:
    std::vector<ImageSegment> segments_;
};

} // namespace velm
