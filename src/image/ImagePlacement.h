// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "image/DefinedRuns.h"
#include "image/ImageReadResult.h"

#include <cstdint>
#include <span>
#include <string>

namespace velm {

// Places runs of bytes given by their chip address into an image buffer, for
// the formats that carry full addresses (ELF, S-records). The first run
// chooses the region: its address rounded down to 16 MiB, or to 64 KiB in the
// system-memory region (bits 16 to 28 all set), as the HEX reader places
// data. Every run must lie in that region and within the buffer. The size
// counts from the lowest address rounded down to 64 KiB to the last byte, as
// for a HEX file with an extended address record at that boundary, so that
// an image and its HEX conversion load with the same range and checksum.
// Bytes given twice must agree (DefinedRuns).
class ImagePlacement {
public:
    explicit ImagePlacement(std::span<std::uint8_t> buffer) : buffer_(buffer), runs_(buffer) {}

    // Writes length bytes of data for address into the buffer, recorded as
    // defined by line; false with error set to one line when they may not go
    // there. A conflict with earlier data sets conflict and leaves error empty,
    // so that each format can name the lines its own way.
    bool Place(std::uint32_t address, const std::uint8_t* data, std::uint32_t length, std::uint64_t line,
               std::string& error, DefinedRuns::Conflict& conflict);
    // The address of a buffer index, once something is placed.
    std::uint32_t AddressOf(std::uint32_t index) const { return region_ + index; }

    // The placed runs as a read result (ok; no segments when nothing was placed).
    ImageReadResult Result() const;

private:
    std::span<std::uint8_t> buffer_;
    bool placed_ = false;
    std::uint32_t region_ = 0;
    std::uint32_t lowest_ = 0;
    std::uint32_t highest_ = 0;
    DefinedRuns runs_;
};

} // namespace velm
