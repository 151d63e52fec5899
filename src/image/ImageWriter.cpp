// SPDX-License-Identifier: Apache-2.0
#include "image/ImageWriter.h"

#include "platform/Platform.h"
#include "image/AtomicFileWriter.h"
#include "image/OutputNaming.h"
#include "image/SrecWriter.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>

namespace velm {
namespace {

// Turns a buffer into Intel HEX text, and saves buffers as raw binary, HEX or S-record files. Each
// save clears the shared error text, checks the byte count against the buffer and, for formats
// that carry addresses, the range against 32 bits; only then is the text built and handed to the
// atomic writer. Saving by path lets the output naming decide which of the three files to produce,
// and the dialog route ends in that same call.
constexpr std::uint8_t kTypeData = 0x00;
constexpr std::uint8_t kTypeExtendedLinear = 0x04;
constexpr char kHexDigits[] = "0123456789ABCDEF";

// Writes the checksum into record[count], so the array needs one byte more than count.
void AppendRecord(std::string& out, std::uint8_t* record, std::size_t count)
{
    std::uint8_t sum = 0;
    for (std::size_t i = 0; i < count; ++i)
        sum = static_cast<std::uint8_t>(sum + record[i]);
    // The two's complement makes all bytes add up to zero modulo 256: 02 00 00 04 08 00 sums to
    // 0x0E, so the checksum is F2.
    record[count] = static_cast<std::uint8_t>(0u - sum);
    const std::size_t at = out.size();
    // Room for the colon, two digits for each byte and the checksum, and CR LF: a count of 20
    // takes 45 characters.
    out.resize(at + 1 + 2 * (count + 1) + 2);
    char* p = out.data() + at;
    *p++ = ':';
    for (std::size_t i = 0; i <= count; ++i) {
        *p++ = kHexDigits[record[i] >> 4];
        *p++ = kHexDigits[record[i] & 0x0F];
    }
    *p++ = '\r';
    *p = '\n';
}

} // namespace

bool ImageWriter::FormatHexRecord(std::string& line, std::span<std::uint8_t> record, std::size_t count)
{
    // A full span has no spare byte for the checksum, so it is refused and line is left as it was.
    if (count >= record.size())
        return false;
    line.clear();
    AppendRecord(line, record.data(), count);
    return true;
}

std::string ImageWriter::FormatHexImage(std::span<const std::uint8_t> bytes, std::uint32_t start,
                                        std::span<const ImageSegment> runs)
{
    const ImageSegment whole{0, static_cast<std::uint32_t>(bytes.size())};
    // Without runs the whole buffer counts as one run; whole lives until the function returns, so
    // the span stays valid.
    if (runs.empty())
        runs = std::span(&whole, 1);
    std::string out;
    const std::size_t records = (bytes.size() + kHexRecordBytes - 1) / kHexRecordBytes + runs.size();
    // Only an estimate to avoid regrowing the string; the 17 is the length of an extended address
    // line and the 13 that of the end-of-file line.
    out.reserve(records * (1 + 2 * (5 + kHexRecordBytes) + 2) + (records / 2048 + 2 + runs.size()) * 17 + 13);
    // Four header bytes, the data, and one byte for the checksum.
    std::uint8_t record[5 + kHexRecordBytes];
    std::uint32_t lastUpper = 0;
    bool first = true;
    for (const ImageSegment& run : runs) {
        std::size_t index = run.offset;
        // A run reaching past the buffer is cut at its end, and one starting beyond it writes
        // nothing.
        const std::size_t end = std::min<std::size_t>(run.End(), bytes.size());
        std::uint32_t at = start + run.offset;
        while (index < end) {
            const std::uint32_t upper = at >> 16;
            // The first flag forces an address record even when the upper half is 0, which
            // lastUpper alone would take as already written. Later runs under the same upper half
            // do not repeat it.
            if (first || upper != lastUpper) {
                std::uint8_t ela[7] = {0x02, 0x00, 0x00, kTypeExtendedLinear, static_cast<std::uint8_t>(at >> 24),
                                       static_cast<std::uint8_t>(at >> 16), 0};
                AppendRecord(out, ela, 6);
                lastUpper = upper;
                first = false;
            }
            const std::size_t n = std::min<std::size_t>(kHexRecordBytes, end - index);
            record[0] = static_cast<std::uint8_t>(n);
            record[1] = static_cast<std::uint8_t>(at >> 8);
            record[2] = static_cast<std::uint8_t>(at);
            record[3] = kTypeData;
            std::memcpy(record + 4, bytes.data() + index, n);
            AppendRecord(out, record, 4 + n);
            at += static_cast<std::uint32_t>(n);
            index += n;
        }
    }
    // Written even when there is no data; HexReader refuses a file with records but no end-of-file
    // record.
    out += ":00000001FF\r\n";
    return out;
}

// Must pass before buffer.first(count), which is undefined when count exceeds the span.
bool ImageWriter::CheckBufferFits(std::uint32_t count, std::size_t capacity)
{
    if (count <= capacity)
        return true;
    error_ = fmt::format("Cannot save 0x{:X} bytes: the buffer holds 0x{:X}.", count, capacity);
    return false;
}

// A raw file carries no addresses, so there is no start to check.
bool ImageWriter::WriteBinaryTo(const std::filesystem::path& path, std::span<const std::uint8_t> buffer,
                                std::uint32_t count)
{
    error_.clear();
    if (!CheckBufferFits(count, buffer.size()))
        return false;
    return AtomicFileWriter::Write(path, buffer.first(count), error_);
}

bool ImageWriter::WriteHexTo(const std::filesystem::path& path, std::span<const std::uint8_t> buffer,
                             std::uint32_t start, std::uint32_t count, std::span<const ImageSegment> runs)
{
    error_.clear();
    if (!CheckBufferFits(count, buffer.size()))
        return false;
    // The formatter advances a 32-bit address, which would wrap to 0 if the range ran past the
    // top.
    if (!CheckRange(start, count))
        return false;
    const std::string text = FormatHexImage(buffer.first(count), start, runs);
    return AtomicFileWriter::Write(
        path, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), error_);
}

bool ImageWriter::CheckRange(std::uint32_t start, std::uint32_t count)
{
    // Zero is let through first, as count - 1 would wrap for a start of 0. From 0xFFFFFFF0, 0x10
    // bytes end exactly at 0xFFFFFFFF and pass, while 0x11 are refused.
    if (count == 0 || std::uint64_t{start} + count - 1 <= 0xFFFFFFFFu)
        return true;
    error_ = fmt::format("Cannot save 0x{:X} bytes from 0x{:08X}: the range runs past 0xFFFFFFFF.", count, start);
    return false;
}

bool ImageWriter::WriteSrecTo(const std::filesystem::path& path, std::span<const std::uint8_t> buffer,
                              std::uint32_t start, std::uint32_t count, std::span<const ImageSegment> runs)
{
    error_.clear();
    if (!CheckBufferFits(count, buffer.size()) || !CheckRange(start, count))
        return false;
    const std::string text = SrecWriter::FormatImage(buffer.first(count), start, runs);
    return AtomicFileWriter::Write(
        path, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), error_);
}

bool ImageWriter::WriteHexFile(const std::filesystem::path& path, std::span<const std::uint8_t> buffer,
                               std::uint32_t start, std::uint32_t count)
{
    return WriteHexTo(OutputNaming::HexFileFor(path), buffer, start, count);
}

// Writes binary, HEX and S-record in that order and stops at the first failure; files already
// written by then stay in place. A path that maps to no file at all succeeds without writing.
bool ImageWriter::WriteImageFile(const std::filesystem::path& path, std::span<const std::uint8_t> buffer,
                                 std::uint32_t start, std::uint32_t count)
{
    error_.clear();
    const OutputNaming::Files files = OutputNaming::FilesFor(path);
    if (files.bin && !WriteBinaryTo(*files.bin, buffer, count))
        return false;
    if (files.hex && !WriteHexTo(*files.hex, buffer, start, count))
        return false;
    if (files.srec)
        return WriteSrecTo(*files.srec, buffer, start, count);
    return true;
}

bool ImageWriter::CheckImageFile(const std::filesystem::path& path)
{
    error_.clear();
    const OutputNaming::Files files = OutputNaming::FilesFor(path);
    // Stops at the first file that cannot be written, so error_ speaks of that one.
    for (const auto* file : {&files.bin, &files.hex, &files.srec})
        if (*file && !AtomicFileWriter::CanWrite(**file, error_))
            return false;
    return true;
}

bool ImageWriter::SaveImageAs(Platform& platform, std::span<const std::uint8_t> buffer, std::uint32_t start,
                              std::uint32_t count)
{
    error_.clear();
    const auto choice = platform.AskSaveFile();
    // No choice returns false with error_ empty, which tells it apart from a failed check, where
    // error_ holds the cause.
    if (!choice)
        return false;
    return WriteImageFile(OutputNaming::ChosenPath(choice->path, choice->filterIndex), buffer, start, count);
}

} // namespace velm
