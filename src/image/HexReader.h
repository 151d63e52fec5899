// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "image/ImageReadResult.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>

namespace velm {

// Reads Intel HEX text into an image buffer and records which indexes its data
// records define.
//
// Placement: a type 04 record sets the upper 16 address bits, a type 02 record
// sets segment × 16; each replaces what the other set. Data for address A
// lands at index A AND 0x00FFFFFF, the base is the lowest extended linear
// address rounded down to 16 MiB, and once an extended linear address with
// bits 16 to 28 all set (system memory) is seen, later data is placed by its
// 16-bit address under a 64 KiB base. The size counts from the lowest
// extended linear address to the last data byte. Types 03, 05 and any other
// are passed over. Records after an end-of-file record (type 01) still count,
// but a file with records and no end-of-file record anywhere is refused: it
// is what an interrupted copy leaves. The cause names the last line, which
// is also the line blamed when a last line without a line end is shorter
// than its record.
//
// Lines: LF or CR LF ends a line; colons anywhere, blanks around the record
// and empty lines are allowed. A line longer than kMaxLineLength, a line
// ended by CR alone, a character that is not a hex
// digit, an odd number of digits, a byte count other than
// the length byte plus 5, a wrong checksum, or data outside the buffer refuse
// the whole file, with one line naming the line number and the cause. Text in
// which not one line is made of hex digits is not HEX at all: it reads as an
// image without data.
//
// Nothing is written outside the buffer; records before a refused line may
// have been written into it. Data for an address given twice must be the same
// value; otherwise both lines are named. Memory grows with the number of data
// records, not their order; loading costs O(n log n) whatever the order.
class HexReader {
public:
    // A colon and 260 bytes as hex digits: the longest record there can be.
    static constexpr std::size_t kMaxLineLength = 521;

    // Reads a regular file (see InputFile); any other kind is refused.
    static ImageReadResult ReadFile(const std::filesystem::path& path, std::span<std::uint8_t> buffer);
    static ImageReadResult ReadText(std::string_view text, std::span<std::uint8_t> buffer);
};

} // namespace velm
