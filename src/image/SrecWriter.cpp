// SPDX-License-Identifier: Apache-2.0
#include "image/SrecWriter.h"

#include <algorithm>

namespace velm {
namespace {

// Turns a byte buffer into S-record text held in one growing string. FormatImage walks the runs
// and cuts each into pieces of at most kRecordBytes, and AppendRecord builds a piece in binary,
// sums it and writes it out as hex. Each run starts a record of its own, so gaps between runs
// leave no text.
constexpr char kHexDigits[] = "0123456789ABCDEF";

// Appends "S<type>", the record bytes with their count in front and the
// checksum behind, and CR LF.
void AppendRecord(std::string& out, char type, std::uint32_t address, const std::uint8_t* data, std::size_t n)
{
    std::uint8_t record[1 + 4 + SrecWriter::kRecordBytes + 1];
    // The count covers what follows it: four address bytes, the data and the checksum, so 32 data
    // bytes give 37, written as 25.
    record[0] = static_cast<std::uint8_t>(4 + n + 1);
    record[1] = static_cast<std::uint8_t>(address >> 24);
    record[2] = static_cast<std::uint8_t>(address >> 16);
    record[3] = static_cast<std::uint8_t>(address >> 8);
    record[4] = static_cast<std::uint8_t>(address);
    std::copy(data, data + n, record + 5);
    unsigned sum = 0;
    for (std::size_t i = 0; i < 5 + n; ++i)
        sum += record[i];
    // Low byte of the complemented sum; the closing S7 record sums to 5 and so ends in FA.
    record[5 + n] = static_cast<std::uint8_t>(~sum);
    const std::size_t at = out.size();
    const std::size_t bytes = 5 + n + 1;
    out.resize(at + 2 + 2 * bytes + 2);
    char* p = out.data() + at;
    *p++ = 'S';
    *p++ = type;
    for (std::size_t i = 0; i < bytes; ++i) {
        *p++ = kHexDigits[record[i] >> 4];
        *p++ = kHexDigits[record[i] & 0x0F];
    }
    *p++ = '\r';
    *p = '\n';
}

} // namespace

std::string SrecWriter::FormatImage(std::span<const std::uint8_t> bytes, std::uint32_t start,
                                    std::span<const ImageSegment> runs)
{
    // A named local, because runs may point at it until the loop ends.
    const ImageSegment whole{0, static_cast<std::uint32_t>(bytes.size())};
    if (runs.empty())
        runs = std::span(&whole, 1);
    std::string out;
    const std::size_t records = (bytes.size() + kRecordBytes - 1) / kRecordBytes + runs.size();
    out.reserve(records * (2 + 2 * (6 + kRecordBytes) + 2) + 16);
    for (const ImageSegment& run : runs) {
        // A run that reaches past the buffer is cut at its end.
        const std::size_t end = std::min<std::size_t>(run.End(), bytes.size());
        std::uint32_t at = start + run.offset;
        for (std::size_t index = run.offset; index < end;) {
            const std::size_t n = std::min<std::size_t>(kRecordBytes, end - index);
            AppendRecord(out, '3', at, bytes.data() + index, n);
            at += static_cast<std::uint32_t>(n);
            index += n;
        }
    }
    AppendRecord(out, '7', 0, nullptr, 0);
    return out;
}

} // namespace velm
