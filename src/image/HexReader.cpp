// SPDX-License-Identifier: Apache-2.0
#include "image/HexReader.h"

#include "image/DefinedRuns.h"
#include "image/HexDigit.h"
#include "image/InputFile.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace velm {
namespace {

constexpr std::uint8_t kTypeData = 0x00;
constexpr std::uint8_t kTypeEndOfFile = 0x01;
constexpr std::uint8_t kTypeExtendedSegment = 0x02;
constexpr std::uint8_t kTypeExtendedLinear = 0x04;
constexpr std::size_t kMaxRecordBytes = 5 + 255;

constexpr bool IsBlank(unsigned char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

constexpr std::array<std::int8_t, 256> MakeDigitTable()
{
    std::array<std::int8_t, 256> table{};
    for (unsigned c = 0; c < 256; ++c)
        table[c] = static_cast<std::int8_t>(HexDigit(static_cast<unsigned char>(c)));
    return table;
}

constexpr std::array<std::int8_t, 256> kDigit = MakeDigitTable();

std::string_view Trim(std::string_view text)
{
    std::size_t end = text.size();
    while (end > 0 && IsBlank(static_cast<unsigned char>(text[end - 1])))
        --end;
    std::size_t begin = 0;
    while (begin < end && IsBlank(static_cast<unsigned char>(text[begin])))
        ++begin;
    return text.substr(begin, end - begin);
}

std::string Shown(unsigned char c)
{
    if (c >= 0x20 && c < 0x7F)
        return fmt::format("'{}'", static_cast<char>(c));
    return fmt::format("byte 0x{:02X}", c);
}

// The reader's state across lines. Lives for one file.
class HexParser {
public:
    explicit HexParser(std::span<std::uint8_t> buffer) : buffer_(buffer), runs_(buffer)
    {
        pending_.reserve(kLineLimit);
    }

    // Takes the next piece of text; lines may span pieces. False once the
    // file is refused.
    bool Feed(std::string_view text);
    // The outcome, after the last piece.
    ImageReadResult Finish();
    // Refuses the file for a reason outside the text, such as a read error.
    ImageReadResult Refuse(std::string cause);

private:
    // A line and a CR before its LF.
    static constexpr std::size_t kLineLimit = HexReader::kMaxLineLength + 1;

    enum class Shape { Blank, Record, NotHex };

    void Hold(std::string_view piece);
    bool Line(std::string_view line, bool overlong);
    Shape Decode(std::string_view line);
    bool Apply();
    bool Fail(std::string cause);
    std::string At(std::string_view what) const { return fmt::format("line {}: {}", lineNumber_, what); }
    std::string CutShort() const
    {
        return At("the file ends without an end-of-file record; it may have been cut short.");
    }

    struct Region {
        std::uint32_t region;  // address of buffer index 0 for the record
        std::uint32_t address; // first data address seen under it
    };

    std::span<std::uint8_t> buffer_;
    std::string pending_; // the start of a line whose end is still to come
    bool overlong_ = false;
    bool loneCr_ = false; // a CR inside the line held, not before its LF
    bool crLast_ = false; // the piece held last ends in CR
    std::uint64_t lineNumber_ = 0;

    // The current line, decoded.
    std::array<std::uint8_t, kMaxRecordBytes + 1> bytes_{};
    std::size_t count_ = 0;
    std::string lineError_;
    bool lineShort_ = false; // fewer digits than its record needs, as a cut leaves

    std::uint32_t extended_ = 0;
    std::uint32_t mask_ = 0x00FFFFFF;
    std::uint32_t base_ = 0;
    std::uint64_t highest_ = 0;
    bool haveData_ = false;
    std::vector<Region> regions_;
    DefinedRuns runs_;
    std::string conflict_; // a clash of data under different regions, named after them

    bool sawRecord_ = false;
    bool sawEnd_ = false; // an end-of-file record, wherever it stood
    std::string firstNonRecord_; // cause for the first line that is no record, until a record comes
    bool failed_ = false;
    std::string error_;
};

void HexParser::Hold(std::string_view piece)
{
    // A CR counts as a line end's only right before the LF.
    if ((crLast_ && !piece.empty()) || (piece.size() > 1 && std::memchr(piece.data(), '\r', piece.size() - 1) != nullptr))
        loneCr_ = true;
    if (!piece.empty())
        crLast_ = piece.back() == '\r';
    if (overlong_)
        return;
    if (pending_.size() + piece.size() > kLineLimit) {
        overlong_ = true;
        pending_.clear();
        return;
    }
    pending_.append(piece);
}

bool HexParser::Feed(std::string_view text)
{
    while (!text.empty() && !failed_) {
        const void* nl = std::memchr(text.data(), '\n', text.size());
        if (nl == nullptr) {
            Hold(text);
            return true;
        }
        const std::size_t end = static_cast<std::size_t>(static_cast<const char*>(nl) - text.data());
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end + 1);
        if (!pending_.empty() || overlong_) {
            Hold(line);
            line = pending_;
        }
        const bool overlong = overlong_;
        Line(line, overlong);
        pending_.clear();
        overlong_ = false;
        loneCr_ = false;
        crLast_ = false;
    }
    return !failed_;
}

bool HexParser::Fail(std::string cause)
{
    failed_ = true;
    error_ = std::move(cause);
    return false;
}

HexParser::Shape HexParser::Decode(std::string_view line)
{
    // Colons may stand anywhere; the usual line has one, in front.
    std::string_view digits;
    char scratch[kLineLimit];
    if (line[0] == ':' && std::memchr(line.data() + 1, ':', line.size() - 1) == nullptr) {
        digits = line.substr(1);
    } else {
        std::size_t n = 0;
        for (char c : line)
            if (c != ':')
                scratch[n++] = c;
        digits = std::string_view(scratch, n);
    }
    if (digits.empty())
        return Shape::Blank;

    const auto* d = reinterpret_cast<const unsigned char*>(digits.data());
    const std::size_t pairs = digits.size() / 2;
    int bad = 0;
    unsigned sum = 0;
    for (std::size_t k = 0; k < pairs; ++k) {
        const int high = kDigit[d[2 * k]];
        const int low = kDigit[d[2 * k + 1]];
        bad |= high | low;
        const auto value = static_cast<std::uint8_t>(static_cast<unsigned>(high) << 4 | static_cast<unsigned>(low));
        bytes_[k] = value;
        sum += value;
    }
    if (digits.size() % 2 != 0)
        bad |= kDigit[d[digits.size() - 1]];
    if (bad < 0) {
        const auto* wrong = std::find_if(d, d + digits.size(), [](unsigned char c) { return kDigit[c] < 0; });
        lineError_ = At(Shown(*wrong) + " is not a hex digit.");
        return Shape::NotHex;
    }
    count_ = pairs;
    lineShort_ = digits.size() < 2 * (5u + (pairs > 0 ? bytes_[0] : 0u));
    if (digits.size() % 2 != 0)
        lineError_ = At("odd number of hex digits.");
    else if (pairs < 5)
        lineError_ = At("too short for a record.");
    else if (pairs != 5u + bytes_[0])
        lineError_ = At(fmt::format("bad length: length byte 0x{:02X}, data byte count 0x{:02X}.", bytes_[0],
                                    pairs - 5));
    else if ((sum & 0xFF) != 0)
        lineError_ = At(fmt::format("bad checksum 0x{:02X}, expected 0x{:02X}.", bytes_[pairs - 1],
                                    static_cast<std::uint8_t>(bytes_[pairs - 1] - sum)));
    else
        lineError_.clear();
    return Shape::Record;
}

bool HexParser::Line(std::string_view line, bool overlong)
{
    ++lineNumber_;
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    Shape shape = Shape::NotHex;
    // A file whose lines end in CR alone reads as one long line.
    if ((overlong && loneCr_) || std::memchr(line.data(), '\r', line.size()) != nullptr)
        return Fail(At("a line ends in CR alone; lines must end in LF or CR LF."));
    if (overlong || line.size() > HexReader::kMaxLineLength) {
        lineError_ = At(fmt::format("longer than {} characters.", HexReader::kMaxLineLength));
    } else {
        line = Trim(line);
        if (line.empty())
            return true;
        shape = Decode(line);
    }
    switch (shape) {
    case Shape::Blank:
        return true;
    case Shape::NotHex:
        // Until a record shows the file to be HEX, such a line may be prose.
        if (sawRecord_)
            return Fail(std::move(lineError_));
        if (firstNonRecord_.empty())
            firstNonRecord_ = std::move(lineError_);
        return true;
    case Shape::Record:
        break;
    }
    if (!firstNonRecord_.empty())
        return Fail(std::move(firstNonRecord_));
    sawRecord_ = true;
    if (!lineError_.empty())
        return Fail(std::move(lineError_));
    return Apply();
}

bool HexParser::Apply()
{
    const std::uint8_t length = bytes_[0];
    const std::uint32_t address = static_cast<std::uint32_t>(bytes_[1]) << 8 | bytes_[2];
    const std::uint8_t type = bytes_[3];
    const std::uint8_t* data = bytes_.data() + 4;

    if (type == kTypeData) {
        if (length == 0)
            return true;
        const std::uint32_t first = extended_ + address;
        const std::uint64_t last = std::uint64_t{extended_} + address + length - 1;
        if (last > 0xFFFFFFFFu)
            return Fail(At(fmt::format("data at 0x{:08X} runs past the end of the 32-bit address space.", first)));
        const std::uint64_t index = std::uint64_t{address} + (extended_ & mask_);
        if (index + length > buffer_.size())
            return Fail(At(fmt::format("data at 0x{:08X} lies beyond the 0x{:X}-byte image buffer.", first,
                                       buffer_.size())));
        const std::uint32_t region = extended_ & ~mask_;
        DefinedRuns::Conflict conflict;
        if (!runs_.Write(static_cast<std::uint32_t>(index), data, length, lineNumber_, conflict)) {
            const std::uint32_t at = first + (conflict.index - static_cast<std::uint32_t>(index));
            const std::string cause =
                At(fmt::format("0x{:02X} for 0x{:08X} differs from the 0x{:02X} that line {} gave it.",
                               data[conflict.index - index], at, buffer_[conflict.index], conflict.earlier));
            // Data of two regions shares buffer indexes: the region is the
            // cause, and the end of the file names it.
            if (std::all_of(regions_.begin(), regions_.end(), [&](const Region& r) { return r.region == region; }))
                return Fail(cause);
            if (conflict_.empty())
                conflict_ = cause;
        }
        highest_ = std::max(highest_, last);
        haveData_ = true;
        if (regions_.empty() || regions_.back().region != region) {
            const bool known = std::any_of(regions_.begin(), regions_.end(),
                                           [&](const Region& r) { return r.region == region; });
            if (!known)
                regions_.push_back({region, first});
        }
    } else if (type == kTypeEndOfFile) {
        sawEnd_ = true; // records after it still count
    } else if (type == kTypeExtendedLinear) {
        if (length < 2)
            return Fail(At("the extended address record holds no address."));
        extended_ = static_cast<std::uint32_t>(data[0]) << 24 | static_cast<std::uint32_t>(data[1]) << 16;
        if (base_ == 0 || base_ > extended_)
            base_ = extended_;
        if ((extended_ & 0x1FFF0000) == 0x1FFF0000)
            mask_ = 0x0000FFFF;
    } else if (type == kTypeExtendedSegment) {
        if (length < 2)
            return Fail(At("the extended segment address record holds no address."));
        extended_ = (static_cast<std::uint32_t>(data[0]) << 8 | data[1]) << 4;
    }
    // Every other type is passed over.
    return true;
}

ImageReadResult HexParser::Refuse(std::string cause)
{
    Fail(std::move(cause));
    return Finish();
}

ImageReadResult HexParser::Finish()
{
    if (!failed_ && (!pending_.empty() || overlong_)) {
        // The last line had no line end. A copy cut inside a record leaves
        // such a line, shorter than its record: name the cut, not the record.
        lineShort_ = false;
        if (!Line(pending_, overlong_) && lineShort_ && !sawEnd_)
            error_ = CutShort();
        pending_.clear();
        overlong_ = false;
    }
    // Without an end-of-file record the file may be the first part of one
    // whose copy was interrupted: programming it would pass half the firmware.
    if (!failed_ && sawRecord_ && !sawEnd_)
        Fail(CutShort());
    ImageReadResult result;
    if (failed_) {
        result.error = error_;
        return result;
    }
    const std::uint32_t regionBase = base_ & ~mask_;
    if (haveData_) {
        // Each record was placed relative to the region in force when it was
        // read; all of them must agree with the base the image ends up with.
        for (const Region& r : regions_) {
            if (r.region != regionBase) {
                result.error = fmt::format(
                    "Data at 0x{:08X} lies outside the region at 0x{:08X} the image is placed in.", r.address,
                    regionBase);
                return result;
            }
        }
        if (!conflict_.empty()) {
            result.error = conflict_;
            return result;
        }
        const std::uint64_t startIndex = base_ - regionBase;
        if (highest_ < base_ || startIndex + (highest_ - base_ + 1) > buffer_.size()) {
            result.error = fmt::format("Data from 0x{:08X} to 0x{:08X} does not fit the 0x{:X}-byte image buffer.",
                                       base_, static_cast<std::uint32_t>(highest_), buffer_.size());
            return result;
        }
        result.size = static_cast<std::uint32_t>(highest_ - base_ + 1);
        result.segments = runs_.Segments();
    }
    result.ok = true;
    result.base = regionBase;
    return result;
}

} // namespace

ImageReadResult HexReader::ReadText(std::string_view text, std::span<std::uint8_t> buffer)
{
    HexParser parser(buffer);
    parser.Feed(text);
    return parser.Finish();
}

ImageReadResult HexReader::ReadFile(const std::filesystem::path& path, std::span<std::uint8_t> buffer)
{
    HexParser parser(buffer);
    InputFile file;
    std::string error;
    if (!file.Open(path, error))
        return parser.Refuse(std::move(error));
    constexpr std::size_t kChunk = 64 * 1024;
    const std::unique_ptr<char[]> chunk(new char[kChunk]);
    for (;;) {
        const long long got = file.Read(chunk.get(), kChunk, error);
        if (got < 0)
            return parser.Refuse(std::move(error));
        if (got == 0 || !parser.Feed(std::string_view(chunk.get(), static_cast<std::size_t>(got))))
            break;
    }
    return parser.Finish();
}

} // namespace velm
