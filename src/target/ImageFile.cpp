/*
 * Moves firmware images between a caller's buffer and Intel HEX or raw binary files. Reading HEX
 * is a small state machine: BeginHex clears the state, FeedHexLine parses one line and copies its
 * data into the buffer, and FinishHex checks the placement and settles base and size; the text and
 * file readers differ just in how they cut lines. Writing builds the whole output first and hands
 * it to AtomicFileWriter. Failures return false, with `error` left empty where the caller's own
 * message has to do. A failed read may already have changed the buffer and base.
 */
#include "target/ImageFile.h"
#include "target/HexDigit.h"

#include "platform/Platform.h"
#include "target/AtomicFileWriter.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velm {
namespace {

constexpr std::uint8_t kTypeData = 0x00;
constexpr std::uint8_t kTypeExtendedLinear = 0x04;

constexpr bool IsBlank(unsigned char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// strtoul(base 16) of a two-character string, low 8 bits: blanks and a sign
// may lead, reading stops at the first non-digit, no digit gives 0.
constexpr std::uint8_t PairValue(unsigned char a, unsigned char b)
{
    const int high = HexDigit(a);
    const int low = HexDigit(b);
    // With a valid first digit the second is optional: "7x" gives 7, as reading stops at the x.
    if (high >= 0)
        return static_cast<std::uint8_t>(low >= 0 ? high * 16 + low : high);
    if (low < 0)
        return 0;
    // A minus sign negates modulo 256: "-1" gives 256 - 1 = 0xFF.
    if (a == '-')
        return static_cast<std::uint8_t>(256 - low);
    if (a == '+' || IsBlank(a))
        return static_cast<std::uint8_t>(low);
    return 0;
}

// Tabulates HexDigit for every byte value at compile time, so that Pair needs two lookups and one
// test per byte; non-digits keep their negative value.
constexpr std::array<std::int8_t, 256> MakeDigitTable()
{
    std::array<std::int8_t, 256> table{};
    for (unsigned c = 0; c < 256; ++c)
        table[c] = static_cast<std::int8_t>(HexDigit(static_cast<unsigned char>(c)));
    return table;
}

constexpr std::array<std::int8_t, 256> kDigit = MakeDigitTable();

// Two hex digits take the short way; anything else goes through the full rule.
inline std::uint8_t Pair(unsigned char a, unsigned char b)
{
    const int high = kDigit[a];
    const int low = kDigit[b];
    // A negative entry sets the sign bit of the OR, so this one test covers both characters.
    if ((high | low) >= 0)
        return static_cast<std::uint8_t>(high << 4 | low);
    return PairValue(a, b);
}

static_assert(PairValue(':', 'F') == 0 && PairValue('F', 'F') == 0xFF && PairValue('-', '1') == 0xFF &&
              PairValue(' ', 'A') == 0x0A && PairValue('7', 'x') == 7);

constexpr char kHexDigits[] = "0123456789ABCDEF";

// Appends one record as text: a colon, two digits per byte and CRLF. The checksum is written into
// record[count], so the array must have room for count + 1 bytes.
void AppendRecord(std::string& out, std::uint8_t* record, std::size_t count)
{
    std::uint8_t sum = 0;
    for (std::size_t i = 0; i < count; ++i)
        sum = static_cast<std::uint8_t>(sum + record[i]);
    // The two's complement of the sum makes the whole record add up to 0 modulo 256: bytes 01 00
    // 10 00 55 sum to 0x66, so the checksum is 0x9A.
    record[count] = static_cast<std::uint8_t>(0u - sum);
    const std::size_t at = out.size();
    // One colon, two digits for each of count + 1 bytes, and two line-end characters; sizing once
    // lets the digits be stored through a plain pointer.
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

// Returns a view into `text`, valid as long as the text is; a string of blanks gives an empty
// view.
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

// Bytes outside A to Z pass unchanged whatever the locale, so UTF-8 sequences in file names
// survive.
char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool EndsWithNoCase(std::string_view text, std::string_view suffix)
{
    if (text.size() < suffix.size())
        return false;
    const std::string_view tail = text.substr(text.size() - suffix.size());
    return std::equal(tail.begin(), tail.end(), suffix.begin(),
                      [](char a, char b) { return LowerAscii(a) == LowerAscii(b); });
}

// Offset of the file name within a path string.
std::size_t NameStart(const std::string& path)
{
    // Without a slash the whole string is the name. With a trailing slash the offset equals the
    // size, an empty name.
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? 0 : slash + 1;
}

// Removes every copy of suffix (any case) from the end of the file name.
void StripExtensions(std::string& path, std::string_view suffix)
{
    // The bound keeps the loop out of the folder part. "fw.hex.HEX" becomes "fw", and a file named
    // just ".hex" becomes an empty name. The suffix must not be empty, or the loop would not end.
    const std::size_t nameStart = NameStart(path);
    while (path.size() - nameStart >= suffix.size() && EndsWithNoCase(path, suffix))
        path.resize(path.size() - suffix.size());
}

// Owns a descriptor opened for reading and closes it on every return path. get() is negative when
// the open failed, which callers must test before reading.
class FileDescriptor {
public:
    explicit FileDescriptor(const std::filesystem::path& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
    ~FileDescriptor()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    // A copy would close the same descriptor twice.
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// Reads up to capacity bytes; -1 on an error.
long long ReadSome(int fd, void* into, std::size_t capacity)
{
    // A signal may interrupt a read before it delivers data; that is retried, not reported as an
    // error. A result of 0 means the end of the file, and a short read is normal.
    for (;;) {
        const ssize_t n = ::read(fd, into, capacity);
        if (n >= 0 || errno != EINTR)
            return n;
    }
}

} // namespace

// Decodes `line` into length, address, type and data, and returns whether the record is complete
// with a correct sum. Fields whose bytes are absent keep the values of the record before, so
// byteCount must be checked before they are used. ":01001000559A" gives byteCount 6, length 1,
// address 0x0010, type 0 and the data byte 0x55.
bool ImageFile::ParseHexRecord()
{
    std::uint8_t header[4] = {0, 0, 0, 0};
    unsigned sum = 0;
    std::size_t count = 0;
    std::size_t want = 0; // data bytes to keep, known once the length byte is in

    // Takes the next decoded byte in order: the first four are the header, the next `want` are
    // data, and whatever follows counts towards the sum alone.
    auto take = [&](std::uint8_t value) {
        sum += value;
        if (count < 4) {
            header[count] = value;
            if (count == 0)
                want = std::min<std::size_t>(value, kDataCapacity);
        } else if (count - 4 < want) {
            data[count - 4] = value;
        }
        ++count;
    };

    const char* p = line.data();
    const std::size_t n = line.size();
    // A second colon rules the short way out, since colons are dropped wherever they stand and
    // would shift the pairing of the digits after them.
    const bool plain = n > 0 && p[0] == ':' && std::memchr(p + 1, ':', n - 1) == nullptr;
    if (plain) {
        // Well-formed lines: a leading colon and nothing else to drop, so the
        // header, the data and the rest are read in three straight runs.
        const auto* q = reinterpret_cast<const unsigned char*>(p + 1);
        // An odd character at the end forms no pair and is ignored, as in the general way below.
        const std::size_t pairs = (n - 1) / 2;
        auto at = [&](std::size_t k) { return Pair(q[2 * k], q[2 * k + 1]); };
        const std::size_t head = std::min<std::size_t>(pairs, 4);
        for (std::size_t k = 0; k < head; ++k)
            take(at(k));
        if (pairs > 4) {
            // The length byte has been through take by now, so `want` is known. The smaller of the
            // two bounds keeps the loop within both the line and the data array's capacity.
            const std::size_t inData = std::min(pairs - 4, want);
            for (std::size_t k = 0; k < inData; ++k) {
                const std::uint8_t value = at(4 + k);
                data[k] = value;
                sum += value;
            }
            // The checksum, and any bytes after it, join the sum without being stored.
            for (std::size_t k = 4 + inData; k < pairs; ++k)
                sum += at(k);
            count = pairs;
        }
    } else {
        // Holds the first character of a pair until its partner comes. The colon test stands
        // before it, so a colon between two digits does not part them.
        int pending = -1;
        for (std::size_t i = 0; i < n; ++i) {
            const auto c = static_cast<unsigned char>(p[i]);
            if (c == ':')
                continue;
            if (pending < 0) {
                pending = c;
            } else {
                take(Pair(static_cast<unsigned char>(pending), c));
                pending = -1;
            }
        }
    }

    byteCount = count;
    if (count >= 1)
        length = header[0];
    if (count >= 3)
        address = static_cast<std::uint16_t>(header[1] << 8 | header[2]);
    if (count >= 4)
        type = header[3];
    // A record must hold its four header bytes, the data its length byte
    // promises, and the checksum.
    if (count < 5 || count < 5u + length)
        return false;
    // All bytes with the checksum must add up to a multiple of 256: for ":01001000559A" the sum is
    // 0x100.
    return (sum & 0xFF) == 0;
}

// Must run before the first FeedHexLine of an image: a leftover extended_ or mask_ would place the
// new records by the old image's addresses.
void ImageFile::BeginHex()
{
    extended_ = 0;
    // By default the low 24 bits of an address choose the place in the buffer and the top 8 name
    // the region.
    mask_ = 0x00FFFFFF;
    highest_ = 0;
    haveData_ = false;
    lineNumber_ = 0;
    regions_.clear();
    error.clear();
}

// Parses one line without its line end and applies it. True also covers lines that carry nothing
// to store. The text is copied into `line`, so the caller's view need not outlive the call.
bool ImageFile::FeedHexLine(std::string_view text, std::span<std::uint8_t> buffer, std::uint32_t& base)
{
    // Counted before the early returns, so that blank lines keep the numbers in messages true to
    // the file.
    ++lineNumber_;
    if (text.empty())
        return true;
    line.assign(Trim(text));
    const bool whole = ParseHexRecord();
    if (byteCount == 0)
        return true; // blanks or a lone colon: nothing to read
    // Tested apart from the sum because a truncated record has a cause worth naming. With length
    // 0x10 a record needs 21 bytes.
    if (!whole && byteCount < 5u + length) {
        error = fmt::format("Line {}: the record is shorter than its length byte says.", lineNumber_);
        return false;
    }
    if (!whole)
        return false; // wrong byte sum: the caller's line says it all

    if (type == kTypeData) {
        // Needed for the arithmetic below: at address 0 a length of 0 would make `last` wrap round
        // to a huge number, and an empty record would be refused.
        if (length == 0)
            return true;
        const std::uint32_t first = extended_ + address;
        // Worked out in 64 bits so that an overflow shows: 0xFFFF0000 + 0xFFFF + 2 - 1 is
        // 0x100000000, which 32 bits would turn into 0.
        const std::uint64_t last = std::uint64_t{extended_} + address + length - 1;
        if (last > 0xFFFFFFFFu) {
            error = fmt::format("Line {}: data at 0x{:08X} runs past the end of the 32-bit address space.",
                                lineNumber_, first);
            return false;
        }
        // With the default mask, extended address 0x08010000 and record address 0x0020 give index
        // 0x10020.
        const std::uint64_t index = std::uint64_t{address} + (extended_ & mask_);
        if (index + length > buffer.size()) {
            error = fmt::format("Line {}: data at 0x{:08X} lies beyond the 0x{:X}-byte image buffer.", lineNumber_,
                                first, buffer.size());
            return false;
        }
        std::memcpy(buffer.data() + index, data.data(), length);
        // Records may come in any order, so the highest address need not be that of the last one.
        highest_ = std::max(highest_, last);
        haveData_ = true;
        // Notes a region when it differs from the previous record's, with its first address for
        // FinishHex's message. A region may be listed twice, which does no harm to the check.
        const std::uint32_t region = extended_ & ~mask_;
        if (regions_.empty() || regions_.back().region != region)
            regions_.push_back({region, first});
    } else if (type == kTypeExtendedLinear) {
        if (length < 2) {
            error = fmt::format("Line {}: the extended address record holds no address.", lineNumber_);
            return false;
        }
        // The two data bytes are the upper half of the addresses that follow: 08 01 gives
        // 0x08010000. It stays in force until the next such record.
        extended_ = static_cast<std::uint32_t>(data[0]) << 24 | static_cast<std::uint32_t>(data[1]) << 16;
        if (base == 0 || base > extended_)
            base = extended_;
        // For these addresses 24 bits would give an index near 16 MiB: 0x1FFF0000 would land at
        // 0xFF0000. The narrower mask puts it at 0, and stays until the next BeginHex.
        if ((extended_ & 0x1FFF0000) == 0x1FFF0000)
            mask_ = 0x0000FFFF;
    }
    // Every other type, end of file included, is passed over.
    return true;
}

// Call once after the last line. The region check uses the mask as the last record left it, so
// data placed under the wider mask fails if the narrower one came into force later in a different
// region.
bool ImageFile::FinishHex(std::span<std::uint8_t> buffer, std::uint32_t& base, std::uint32_t& size)
{
    const std::uint32_t regionBase = base & ~mask_;
    if (!haveData_) {
        size = 0;
        base = regionBase;
        return true;
    }
    // Each record was placed relative to the region in force when it was
    // read; all of them must agree with the base the image ends up with.
    for (const Region& r : regions_) {
        if (r.region != regionBase) {
            error = fmt::format("Data at 0x{:08X} lies outside the region at 0x{:08X} the image is placed in.",
                                r.address, regionBase);
            return false;
        }
    }
    const std::uint64_t startIndex = base - regionBase;
    // The first comparison must come first: it keeps highest_ - base from wrapping when the data
    // ends below the caller's base, as with base 0x100 and data at 0x10.
    if (highest_ < base || startIndex + (highest_ - base + 1) > buffer.size()) {
        error = fmt::format("Data from 0x{:08X} to 0x{:08X} does not fit the 0x{:X}-byte image buffer.", base,
                            static_cast<std::uint32_t>(highest_), buffer.size());
        return false;
    }
    size = static_cast<std::uint32_t>(highest_ - base + 1);
    base = regionBase;
    return true;
}

// Feeds the text line by line, accepting LF and CRLF ends; a last line without a line end is read
// too. Stops at the first line refused.
bool ImageFile::ReadHexText(std::string_view text, std::span<std::uint8_t> buffer, std::uint32_t& base,
                            std::uint32_t& size)
{
    BeginHex();
    std::size_t pos = 0;
    while (pos < text.size()) {
        const void* nl = std::memchr(text.data() + pos, '\n', text.size() - pos);
        std::size_t end = nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - text.data()) : text.size();
        std::string_view one = text.substr(pos, end - pos);
        if (nl && !one.empty() && one.back() == '\r')
            one.remove_suffix(1);
        pos = end + 1;
        if (!FeedHexLine(one, buffer, base))
            return false;
    }
    return FinishHex(buffer, base, size);
}

// Does the work of ReadHexText without holding the whole file in memory. An open or read failure
// returns false with `error` empty.
bool ImageFile::ReadHexFile(const std::filesystem::path& path, std::span<std::uint8_t> buffer, std::uint32_t& base,
                            std::uint32_t& size)
{
    error.clear();
    FileDescriptor file(path);
    if (file.get() < 0)
        return false;
    BeginHex();
    // Lines may be of any length; a partial line waits in pending for the rest.
    constexpr std::size_t kChunk = 64 * 1024;
    const std::unique_ptr<char[]> chunk(new char[kChunk]);
    std::string pending;
    for (;;) {
        const long long got = ReadSome(file.get(), chunk.get(), kChunk);
        if (got < 0)
            return false;
        if (got == 0)
            break;
        std::string_view view(chunk.get(), static_cast<std::size_t>(got));
        while (!view.empty()) {
            const void* nl = std::memchr(view.data(), '\n', view.size());
            if (!nl) {
                pending.append(view);
                break;
            }
            const std::size_t end = static_cast<std::size_t>(static_cast<const char*>(nl) - view.data());
            std::string_view one = view.substr(0, end);
            // Only a line split between two chunks is joined in `pending`; others are parsed
            // straight from the chunk.
            if (!pending.empty()) {
                pending.append(one);
                one = pending;
            }
            if (!one.empty() && one.back() == '\r')
                one.remove_suffix(1);
            if (!FeedHexLine(one, buffer, base))
                return false;
            // Not earlier, because `one` may be a view into `pending`.
            pending.clear();
            view.remove_prefix(end + 1);
        }
    }
    // The last line may lack its line end.
    if (!pending.empty() && !FeedHexLine(pending, buffer, base))
        return false;
    return FinishHex(buffer, base, size);
}

// Chooses the format by the extension, in any case. Callers should set base and size beforehand: a
// file with another extension leaves both alone, and a .bin file changes base only when it starts
// with a vector table.
bool ImageFile::ReadImageFile(const std::filesystem::path& path, std::span<std::uint8_t> buffer, std::uint32_t& base,
                              std::uint32_t& size)
{
    error.clear();
    std::error_code ec;
    if (!std::filesystem::exists(path, ec))
        return false;
    const std::string text = path.string();
    if (EndsWithNoCase(text, ".hex"))
        return ReadHexFile(path, buffer, base, size);
    if (!EndsWithNoCase(text, ".bin"))
        return true; // nothing to read: an empty image

    FileDescriptor file(path);
    struct stat info {};
    // Asking the open descriptor, not the path, makes sure that the size and type belong to the
    // file being read. Directories and devices are refused.
    if (file.get() < 0 || ::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode))
        return false;
    if (static_cast<std::uint64_t>(info.st_size) > buffer.size()) {
        error = fmt::format("File is 0x{:X} bytes long, more than the 0x{:X}-byte image buffer.",
                            static_cast<std::uint64_t>(info.st_size), buffer.size());
        return false;
    }
    std::size_t total = 0;
    for (;;) {
        // Tested before reading, because a read with no room left returns 0 and would look like
        // the end of the file. A file that exactly fills the buffer passes the one-byte probe.
        if (total == buffer.size()) {
            // The file grew while being read; refuse it rather than cut it.
            char probe;
            const long long more = ReadSome(file.get(), &probe, 1);
            if (more < 0)
                return false;
            if (more > 0) {
                error = fmt::format("File is longer than the 0x{:X}-byte image buffer.", buffer.size());
                return false;
            }
            break;
        }
        const long long got = ReadSome(file.get(), buffer.data() + total, buffer.size() - total);
        if (got < 0)
            return false;
        if (got == 0)
            break;
        total += static_cast<std::size_t>(got);
    }
    size = static_cast<std::uint32_t>(total);

    // A vector table (stack pointer in SRAM, reset address in flash) tells
    // where the image belongs: the reset address's flash offset, in whole KiB.
    if (total >= 8) {
        // Puts a little-endian word together byte by byte, whatever the host's byte order or
        // alignment.
        auto word = [&](std::size_t at) {
            return static_cast<std::uint32_t>(buffer[at]) | static_cast<std::uint32_t>(buffer[at + 1]) << 8 |
                   static_cast<std::uint32_t>(buffer[at + 2]) << 16 | static_cast<std::uint32_t>(buffer[at + 3]) << 24;
        };
        const std::uint32_t w0 = word(0);
        const std::uint32_t w1 = word(4);
        // Stack pointer 0x20005000 with reset address 0x08004101 gives base 0x08004000, as the
        // mask clears the low ten bits.
        if ((w0 & 0xFF000000) == 0x20000000 && (w1 & 0xFF000000) == 0x08000000)
            base = 0x08000000 + (w1 & 0x00FFFC00);
    }
    return true;
}

bool ImageFile::FormatHexRecord(std::string& line, std::span<std::uint8_t> record, std::size_t count)
{
    // Strictly more room than `count` is needed, because AppendRecord stores the checksum behind
    // the data.
    if (count >= record.size())
        return false;
    line.clear();
    AppendRecord(line, record.data(), count);
    return true;
}

// Returns the image as text, split into records of kHexRecordBytes. No bytes give the end record
// alone. The caller must see that start plus the size stays within 32 bits, as WriteHexTo does.
std::string ImageFile::FormatHexImage(std::span<const std::uint8_t> bytes, std::uint32_t start)
{
    std::string out;
    const std::size_t records = (bytes.size() + kHexRecordBytes - 1) / kHexRecordBytes;
    // An estimate that spares reallocations: 17 is the length of an extended address line and 13
    // that of the end record.
    out.reserve(records * (1 + 2 * (5 + kHexRecordBytes) + 2) + (records / 2048 + 2) * 17 + 13);
    std::uint8_t record[5 + kHexRecordBytes];
    std::uint32_t at = start;
    std::uint32_t lastUpper = 0;
    bool first = true;
    std::size_t index = 0;
    while (index < bytes.size()) {
        const std::uint32_t upper = at >> 16;
        // A data record holds 16 address bits, so the upper half is announced before the first
        // record and again when it changes. For 0x08000000 the line is ":020000040800F2".
        if (first || upper != lastUpper) {
            std::uint8_t ela[7] = {0x02, 0x00, 0x00, kTypeExtendedLinear, static_cast<std::uint8_t>(at >> 24),
                                   static_cast<std::uint8_t>(at >> 16), 0};
            AppendRecord(out, ela, 6);
            lastUpper = upper;
            first = false;
        }
        const std::size_t n = std::min<std::size_t>(kHexRecordBytes, bytes.size() - index);
        record[0] = static_cast<std::uint8_t>(n);
        record[1] = static_cast<std::uint8_t>(at >> 8);
        record[2] = static_cast<std::uint8_t>(at);
        record[3] = kTypeData;
        std::memcpy(record + 4, bytes.data() + index, n);
        AppendRecord(out, record, 4 + n);
        at += static_cast<std::uint32_t>(n);
        index += n;
    }
    out += ":00000001FF\r\n";
    return out;
}

// Must pass before buffer.first(count), which is undefined for a count beyond the buffer.
bool ImageFile::CheckBufferFits(std::uint32_t count, std::size_t capacity)
{
    if (count <= capacity)
        return true;
    error = fmt::format("Cannot save 0x{:X} bytes: the buffer holds 0x{:X}.", count, capacity);
    return false;
}

bool ImageFile::WriteBinaryTo(const std::filesystem::path& path, std::span<const std::uint8_t> buffer,
                              std::uint32_t count)
{
    error.clear();
    if (!CheckBufferFits(count, buffer.size()))
        return false;
    return AtomicFileWriter::Write(path, buffer.first(count), error);
}

bool ImageFile::WriteHexTo(const std::filesystem::path& path, std::span<const std::uint8_t> buffer,
                           std::uint32_t start, std::uint32_t count)
{
    error.clear();
    if (!CheckBufferFits(count, buffer.size()))
        return false;
    // The last byte may sit at 0xFFFFFFFF: start 0xFFFFFFF0 takes 0x10 bytes but not 0x11. A count
    // of 0 is let through first, since subtracting 1 from a zero sum would wrap.
    if (count != 0 && std::uint64_t{start} + count - 1 > 0xFFFFFFFFu) {
        error = fmt::format("Cannot save 0x{:X} bytes from 0x{:08X}: the range runs past 0xFFFFFFFF.", count, start);
        return false;
    }
    const std::string text = FormatHexImage(buffer.first(count), start);
    return AtomicFileWriter::Write(
        path, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), error);
}

// Ends the name in exactly one lower-case ".hex", whether it had none, one or several:
// "fw.HEX.hex" is written as "fw.hex".
bool ImageFile::WriteHexFile(const std::filesystem::path& path, std::span<const std::uint8_t> buffer,
                             std::uint32_t start, std::uint32_t count)
{
    std::string target = path.string();
    StripExtensions(target, ".hex");
    target += ".hex";
    return WriteHexTo(target, buffer, start, count);
}

// Writes the format that the name's extension asks for. A name with neither extension writes
// nothing and still returns true.
bool ImageFile::WriteImageFile(const std::filesystem::path& path, std::span<const std::uint8_t> buffer,
                               std::uint32_t start, std::uint32_t count)
{
    error.clear();
    // Only the file name is lower-cased: on a case-sensitive file system the
    // folders must keep their own spelling.
    std::string lowered = path.string();
    for (std::size_t i = NameStart(lowered); i < lowered.size(); ++i)
        lowered[i] = LowerAscii(lowered[i]);
    if (EndsWithNoCase(lowered, ".bin")) {
        StripExtensions(lowered, ".bin");
        if (!WriteBinaryTo(lowered + ".bin", buffer, count))
            return false;
    }
    if (EndsWithNoCase(lowered, ".hex"))
        return WriteHexFile(lowered, buffer, start, count);
    return true;
}

// Asks for a path and passes it to WriteImageFile. False with an empty `error` means that no file
// was chosen, so callers can tell it from a failed write that left a message.
bool ImageFile::SaveImageAs(Platform& platform, std::span<const std::uint8_t> buffer, std::uint32_t start,
                            std::uint32_t count)
{
    error.clear();
    const auto choice = platform.AskSaveFile();
    if (!choice)
        return false;
    std::string path = choice->path.string();
    // The extension can be added without looking for one already typed, because repeats are
    // stripped later: "fw.bin" becomes "fw.bin.bin" and is saved as "fw.bin". Other filter indexes
    // leave the path as typed.
    if (choice->filterIndex == 0)
        path += ".bin";
    else if (choice->filterIndex == 1)
        path += ".hex";
    return WriteImageFile(path, buffer, start, count);
}

} // namespace velm
