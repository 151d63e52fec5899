// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "image/ImageReadResult.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>

namespace velm {

// Reads Motorola S-records into an image buffer. Data records S1, S2 and S3
// (16-, 24- and 32-bit addresses) may be mixed and carry up to 255 bytes
// after their count byte; every record's checksum is checked. S0 (header) is
// passed over; S5 and S6 (record counts) must match the number of data
// records before them since the start or the last termination record; S7, S8
// and S9 end the data. The last record must be one of those three, or a
// count that matches: a file ending otherwise was cut short and is refused.
// Data is placed as ImagePlacement places it.
//
// Lines: LF or CR LF ends a line; blanks around a record and empty lines are
// allowed. Any other line, a record longer than kMaxLineLength (blanks
// around it aside), a line ended by CR alone, a character that is not a hex
// digit, a count that does not match the line, an S4 record or data outside
// the buffer refuse the whole file, with one line naming the line number and
// the cause; a last line cut inside its record is named as a cut. Data for an address given twice must be the same
// value; otherwise both lines are named. Memory grows with the number of data
// records, not their order; loading costs O(n log n) whatever the order.
class SrecReader {
public:
    // "S", the type digit and 256 bytes as hex digits.
    static constexpr std::size_t kMaxLineLength = 514;

    static ImageReadResult ReadFile(const std::filesystem::path& path, std::span<std::uint8_t> buffer);
    static ImageReadResult ReadText(std::string_view text, std::span<std::uint8_t> buffer);
};

} // namespace velm
