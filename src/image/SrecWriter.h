// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "image/ImageSegments.h"

#include <cstdint>
#include <span>
#include <string>

namespace velm {

// Formats bytes as Motorola S-records: S3 records (32-bit addresses) of
// kRecordBytes data bytes, the last one shorter, then an S7 termination
// record with start address 0 (the tool knows no entry point). Upper-case
// hex digits, CR LF line ends, as in the HEX export.
class SrecWriter {
public:
    static constexpr std::uint32_t kRecordBytes = 32;

    // The text for bytes placed at start; start + size must not pass 2^32.
    // With runs, only the bytes they cover (indexes into bytes, in order).
    static std::string FormatImage(std::span<const std::uint8_t> bytes, std::uint32_t start,
                                   std::span<const ImageSegment> runs = {});
};

} // namespace velm
