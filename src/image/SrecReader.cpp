// SPDX-License-Identifier: Apache-2.0
#include "image/SrecReader.h"

#include "image/HexDigit.h"
#include "image/ImagePlacement.h"
#include "image/InputFile.h"

#include <fmt/format.h>

#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

namespace velm {
namespace {

constexpr bool IsBlank(unsigned char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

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

constexpr std::array<std::int8_t, 256> MakeDigitTable()
{
    std::array<std::int8_t, 256> table{};
    for (unsigned c = 0; c < 256; ++c)
        table[c] = static_cast<std::int8_t>(HexDigit(static_cast<unsigned char>(c)));
    return table;
}

constexpr std::array<std::int8_t, 256> kDigit = MakeDigitTable();

// Address bytes per record type S0 to S9; 0 for S4, which has no meaning.
constexpr std::array<std::size_t, 10> kAddressBytes = {2, 2, 3, 4, 0, 2, 3, 4, 3, 2};

class SrecParser {
public:
    SrecParser(std::span<std::uint8_t> buffer) : buffer_(buffer), placement_(buffer) { pending_.reserve(kLineLimit); }

    bool Feed(std::string_view text);
    ImageReadResult Finish();
    ImageReadResult Refuse(std::string cause)
    {
        Fail(std::move(cause));
        return Finish();
    }

private:
    // A record with room for blanks around it; only the record counts
    // against kMaxLineLength.
    static constexpr std::size_t kLineLimit = SrecReader::kMaxLineLength + 256;

    void Hold(std::string_view piece);
    bool Line(std::string_view line, bool overlong);
    bool Record(std::string_view line);
    bool Fail(std::string cause)
    {
        failed_ = true;
        error_ = std::move(cause);
        return false;
    }
    std::string At(std::string_view what) const { return fmt::format("line {}: {}", lineNumber_, what); }

    std::span<std::uint8_t> buffer_;
    ImagePlacement placement_;
    std::string pending_;
    bool overlong_ = false;
    bool loneCr_ = false; // a CR inside the line held, not before its LF
    bool crLast_ = false; // the piece held last ends in CR
    bool cut_ = false;    // the last line, without a line end, is shorter than its record
    std::uint64_t lineNumber_ = 0;
    std::array<std::uint8_t, 256> bytes_{};
    std::uint64_t dataRecords_ = 0;
    bool sawRecord_ = false;
    bool terminated_ = false; // the last record so far ends the data
    bool failed_ = false;
    std::string error_;
};

void SrecParser::Hold(std::string_view piece)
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

bool SrecParser::Feed(std::string_view text)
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
        Line(line, overlong_);
        pending_.clear();
        overlong_ = false;
        loneCr_ = false;
        crLast_ = false;
    }
    return !failed_;
}

bool SrecParser::Line(std::string_view line, bool overlong)
{
    ++lineNumber_;
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    // A file whose lines end in CR alone reads as one long line.
    if ((overlong && loneCr_) || std::memchr(line.data(), '\r', line.size()) != nullptr)
        return Fail(At("a line ends in CR alone; lines must end in LF or CR LF."));
    if (!overlong)
        line = Trim(line);
    if (overlong || line.size() > SrecReader::kMaxLineLength)
        return Fail(At(fmt::format("longer than {} characters.", SrecReader::kMaxLineLength)));
    if (line.empty())
        return true;
    return Record(line);
}

bool SrecParser::Record(std::string_view line)
{
    if (line[0] != 'S')
        return Fail(At(fmt::format("not an S-record: it starts with {}.", Shown(static_cast<unsigned char>(line[0])))));
    if (line.size() < 2 || line[1] < '0' || line[1] > '9')
        return Fail(At("no record type after 'S'."));
    const unsigned type = static_cast<unsigned>(line[1] - '0');
    if (type == 4)
        return Fail(At("S4 is no defined record type."));
    const std::string_view digits = line.substr(2);
    const auto* d = reinterpret_cast<const unsigned char*>(digits.data());
    const std::size_t pairs = digits.size() / 2;
    int bad = digits.size() % 2 != 0 ? kDigit[d[digits.size() - 1]] : 0;
    unsigned sum = 0;
    for (std::size_t k = 0; k < pairs; ++k) {
        const int high = kDigit[d[2 * k]];
        const int low = kDigit[d[2 * k + 1]];
        bad |= high | low;
        bytes_[k] = static_cast<std::uint8_t>(static_cast<unsigned>(high) << 4 | static_cast<unsigned>(low));
        sum += bytes_[k];
    }
    if (bad < 0) {
        for (std::size_t k = 0; k < digits.size(); ++k)
            if (kDigit[d[k]] < 0)
                return Fail(At(Shown(d[k]) + " is not a hex digit."));
    }
    // Fewer digits than the count byte asks for, as a cut leaves.
    if (pairs > 0 && digits.size() < 2 * (std::size_t{bytes_[0]} + 1))
        cut_ = true;
    if (digits.size() % 2 != 0)
        return Fail(At("odd number of hex digits."));
    if (pairs == 0)
        return Fail(At("no count byte."));
    const std::size_t count = bytes_[0];
    if (pairs != count + 1)
        return Fail(At(fmt::format("bad length: count byte 0x{:02X}, 0x{:02X} bytes follow it.", count, pairs - 1)));
    const std::size_t addressBytes = kAddressBytes[type];
    if (count < addressBytes + 1)
        return Fail(At(fmt::format("count byte 0x{:02X} leaves no room for the S{} record's address and checksum.",
                                   count, type)));
    // The checksum is the ones' complement of the sum of the other bytes.
    if ((sum & 0xFF) != 0xFF)
        return Fail(At(fmt::format("bad checksum 0x{:02X}, expected 0x{:02X}.", bytes_[count],
                                   static_cast<std::uint8_t>(~(sum - bytes_[count])))));
    std::uint32_t address = 0;
    for (std::size_t k = 1; k <= addressBytes; ++k)
        address = address << 8 | bytes_[k];
    sawRecord_ = true;
    terminated_ = false;
    switch (type) {
    case 1:
    case 2:
    case 3: {
        const auto length = static_cast<std::uint32_t>(count - addressBytes - 1);
        const std::uint8_t* data = bytes_.data() + 1 + addressBytes;
        std::string error;
        DefinedRuns::Conflict conflict;
        if (!placement_.Place(address, data, length, lineNumber_, error, conflict)) {
            if (!error.empty())
                return Fail(At(error));
            const std::uint32_t at = placement_.AddressOf(conflict.index);
            return Fail(At(fmt::format("0x{:02X} for 0x{:08X} differs from the 0x{:02X} that line {} gave it.",
                                       data[at - address], at, buffer_[conflict.index], conflict.earlier)));
        }
        ++dataRecords_;
        break;
    }
    case 5:
    case 6:
        if (address != dataRecords_)
            return Fail(At(fmt::format("the count record says {} data records, but {} came before it.", address,
                                       dataRecords_)));
        // A matching count proves every data record arrived: common tools end
        // a file with it when there is no start address to write.
        terminated_ = true;
        break;
    case 7:
    case 8:
    case 9:
        // Files joined one after the other count their records each.
        terminated_ = true;
        dataRecords_ = 0;
        break;
    default: // S0, the header
        break;
    }
    return true;
}

ImageReadResult SrecParser::Finish()
{
    if (!failed_ && (!pending_.empty() || overlong_)) {
        // The last line had no line end. A copy cut inside a record leaves
        // such a line, shorter than its record: name the cut, not the record.
        cut_ = false;
        if (!Line(pending_, overlong_) && cut_)
            error_ = At("the file ends inside this record; it may have been cut short.");
        pending_.clear();
        overlong_ = false;
    }
    if (!failed_ && sawRecord_ && !terminated_)
        Fail(At("the file ends without a termination record (S7, S8 or S9) or a record count (S5 or S6); it may "
                "have been cut short."));
    if (failed_) {
        ImageReadResult result;
        result.error = error_;
        return result;
    }
    return placement_.Result();
}

} // namespace

ImageReadResult SrecReader::ReadText(std::string_view text, std::span<std::uint8_t> buffer)
{
    SrecParser parser(buffer);
    parser.Feed(text);
    return parser.Finish();
}

ImageReadResult SrecReader::ReadFile(const std::filesystem::path& path, std::span<std::uint8_t> buffer)
{
    SrecParser parser(buffer);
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
