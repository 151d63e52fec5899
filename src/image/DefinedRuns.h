// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "image/ImageSegments.h"

#include <cstdint>
#include <span>
#include <vector>

namespace velm {

// The runs of bytes an image file writes into its buffer, each with the line
// (or section, or segment) that gave it. Writing the same value twice to one
// byte is allowed; a different value is a conflict, reported with the line
// that wrote the byte first, so that no record silently replaces another.
// Costs do not depend on the order of the runs: one bit per buffer byte marks
// what is written, and the segments are sorted once at the end.
class DefinedRuns {
public:
    explicit DefinedRuns(std::span<std::uint8_t> buffer);

    struct Conflict {
        std::uint32_t index = 0;   // first byte whose values differ
        std::uint64_t earlier = 0; // the line that wrote it first
    };

    // Copies length bytes of data to buffer[index...] (the caller has checked
    // that they fit). False, writing nothing, when a byte there was written
    // before with another value.
    bool Write(std::uint32_t index, const std::uint8_t* data, std::uint32_t length, std::uint64_t line,
               Conflict& conflict);

    // Everything written, sorted and merged.
    ImageSegments Segments() const;

private:
    bool Marked(std::uint32_t index) const { return (marks_[index / 64] >> (index % 64) & 1u) != 0; }

    struct Run {
        std::uint32_t index;
        std::uint32_t length;
        std::uint64_t line;
    };

    std::span<std::uint8_t> buffer_;
    std::vector<std::uint64_t> marks_;
    std::vector<Run> runs_;
};

} // namespace velm
