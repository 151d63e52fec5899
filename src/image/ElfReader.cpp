// SPDX-License-Identifier: Apache-2.0
#include "image/ElfReader.h"

#include "image/ImagePlacement.h"
#include "image/InputFile.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace velm {
namespace {

// Turns an ELF executable into bytes placed in the image buffer. ReadFile and ReadBytes differ
// only in the ReadAt function they hand to Read, which does all the parsing. Read checks the
// header, collects the loadable segments and settles their addresses, then cuts them into pieces:
// by section where the section table gives any, otherwise by segment less the headers. Addresses
// must be settled before the cutting, because each piece takes its own from its segment. The
// pieces are then placed one by one, and the first failure ends the read with its cause.
constexpr std::size_t kHeaderSize = 52;        // Elf32_Ehdr
constexpr std::size_t kProgramHeaderSize = 32; // Elf32_Phdr
constexpr std::uint16_t kMachineArm = 40;
constexpr std::uint32_t kLoad = 1; // PT_LOAD
constexpr std::size_t kSectionHeaderSize = 40; // Elf32_Shdr
constexpr std::uint32_t kNull = 0;             // SHT_NULL
constexpr std::uint32_t kNoBits = 8;           // SHT_NOBITS
constexpr std::uint32_t kAlloc = 2;            // SHF_ALLOC

// Reads n bytes at offset; false with error set. Offsets are checked against
// the file's length before any call.
using ReadAt = std::function<bool(std::uint64_t offset, std::uint8_t* into, std::size_t n, std::string& error)>;

// Built byte by byte, so neither the host's byte order nor the alignment of p matters: bytes 0x28
// 0x00 give 40.
std::uint16_t Half(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
std::uint32_t Word(const std::uint8_t* p)
{
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

ImageReadResult Refused(std::string cause)
{
    ImageReadResult result;
    result.error = std::move(cause);
    return result;
}

std::string TypeCause(std::uint16_t type)
{
    switch (type) {
    case 1:
        return "The ELF file is an object file (relocatable), not an executable: link it first.";
    case 3:
        return "The ELF file is a shared object, not an executable.";
    case 4:
        return "The ELF file is a core dump, not an executable.";
    default:
        return fmt::format("The ELF file is of type {}, not an executable.", type);
    }
}

struct Segment {
    std::size_t number; // in the program header table, from 0
    std::uint32_t offset;
    std::uint32_t physical;
    std::uint32_t virtualAddress;
    std::uint32_t fileSize;
    // Stays 0 until Read has seen all segments and can choose between physical and virtual
    // addresses.
    std::uint32_t address = 0; // where it is programmed
};

// File bytes to program: a section's, or a part of a segment's.
struct Piece {
    std::size_t number; // section (or segment) number
    std::uint32_t offset;
    std::uint32_t size;
    std::uint32_t address;
    bool afterHeaders = false; // cut from a segment right after the headers it also held
};

// The allocated sections with contents (SHF_ALLOC, not SHT_NOBITS), each at
// its segment's load address plus its offset within the segment: what the
// firmware holds, without the headers a segment may also cover. Empty when
// the file has no section headers.
bool SectionPieces(const std::uint8_t* header, std::uint64_t fileSize, const ReadAt& readAt,
                   const std::vector<Segment>& segments, std::vector<Piece>& pieces, std::string& error)
{
    const std::uint32_t tableOffset = Word(header + 32);
    const std::uint16_t entrySize = Half(header + 46);
    const std::uint16_t count = Half(header + 48);
    // Success with no pieces, which makes Read fall back to the segments.
    if (tableOffset == 0 || count == 0)
        return true;
    // Longer entries are accepted: the loop steps by entrySize and reads just the first 40 bytes
    // of each.
    if (entrySize < kSectionHeaderSize) {
        error = fmt::format("The ELF section header size {} is below {} bytes.", entrySize, kSectionHeaderSize);
        return false;
    }
    // Summed in 64 bits, since a 32-bit offset near 0xFFFFFFFF plus the table's length would wrap
    // and pass the check below.
    const std::uint64_t tableEnd = std::uint64_t{tableOffset} + std::uint64_t{entrySize} * count;
    if (tableEnd > fileSize) {
        error = fmt::format("The ELF section headers (0x{:X} to 0x{:X}) run past the end of the 0x{:X}-byte file.",
                            tableOffset, tableEnd, fileSize);
        return false;
    }
    // Entry 0 is the reserved null section in every ELF section table.
    for (std::size_t i = 1; i < count; ++i) {
        std::uint8_t entry[kSectionHeaderSize];
        if (!readAt(tableOffset + std::uint64_t{entrySize} * i, entry, sizeof entry, error))
            return false;
        const std::uint32_t type = Word(entry + 4);
        const std::uint32_t flags = Word(entry + 8);
        const std::uint32_t offset = Word(entry + 16);
        const std::uint32_t size = Word(entry + 20);
        if ((flags & kAlloc) == 0 || type == kNoBits || type == kNull || size == 0)
            continue;
        if (std::uint64_t{offset} + size > fileSize) {
            error = fmt::format("ELF section {}: its 0x{:X} bytes at offset 0x{:X} lie outside the 0x{:X}-byte file.",
                                i, size, offset, fileSize);
            return false;
        }
        // The holder is found by file offset, not by address, and must contain the section's whole
        // range. The first match in program header order wins.
        const auto holder = std::find_if(segments.begin(), segments.end(), [&](const Segment& s) {
            return s.offset <= offset && std::uint64_t{offset} + size <= std::uint64_t{s.offset} + s.fileSize;
        });
        if (holder == segments.end()) {
            error = fmt::format("ELF section {} (0x{:X} bytes at offset 0x{:X}) lies in no loadable segment.", i, size,
                                offset);
            return false;
        }
        // With a segment at file offset 0x10000 and address 0x08000000, a section at offset
        // 0x10188 goes to 0x08000188. The subtraction cannot wrap, as the holder starts at or
        // before the section.
        pieces.push_back({i, offset, size, holder->address + (offset - holder->offset)});
    }
    return true;
}

// The parts of a segment's file bytes outside the given file ranges.
void SegmentPieces(const Segment& s, std::span<const std::pair<std::uint64_t, std::uint64_t>> skipped,
                   std::vector<Piece>& pieces)
{
    // Ranges are half-open, and each skipped range is cut from what the earlier ones left. A
    // segment at 0 to 0x200 loses 0 to 0x34 to the ELF header and 0x34 to 0x54 to a single program
    // header, leaving 0x54 to 0x200.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> parts = {{s.offset, std::uint64_t{s.offset} + s.fileSize}};
    for (const auto& [skipFrom, skipTo] : skipped) {
        std::vector<std::pair<std::uint64_t, std::uint64_t>> kept;
        for (const auto& [from, to] : parts) {
            if (skipTo <= from || skipFrom >= to) {
                kept.emplace_back(from, to);
                continue;
            }
            // Both tests can hold: a skipped range in the middle leaves a part on each side, and
            // one covering the whole part leaves nothing.
            if (from < skipFrom)
                kept.emplace_back(from, skipFrom);
            if (skipTo < to)
                kept.emplace_back(skipTo, to);
        }
        parts = std::move(kept);
    }
    // The address moves by as much as the start did, so the bytes stay where the segment would
    // have put them. A start other than the segment's own means headers were cut just before it.
    for (const auto& [from, to] : parts)
        pieces.push_back({s.number, static_cast<std::uint32_t>(from), static_cast<std::uint32_t>(to - from),
                          static_cast<std::uint32_t>(s.address + (from - s.offset)), from != s.offset});
}

// Checks run from the general to the particular, so that the cause names the first thing wrong:
// magic number, length, class, byte order, type, machine, then the tables. Nothing is placed until
// all pieces are known.
ImageReadResult Read(std::uint64_t fileSize, const ReadAt& readAt, std::span<std::uint8_t> buffer)
{
    std::uint8_t header[kHeaderSize];
    std::string error;
    if (fileSize < 4)
        return Refused("Not an ELF file: it is shorter than the ELF magic number.");
    // Reads what there is of the header, so a short file of another kind is refused for its magic
    // number rather than as a cut ELF file. Fields past the magic number are used only after the
    // full length is confirmed below.
    if (!readAt(0, header, std::min<std::uint64_t>(fileSize, kHeaderSize), error))
        return Refused(std::move(error));
    if (header[0] != 0x7F || header[1] != 'E' || header[2] != 'L' || header[3] != 'F')
        return Refused("Not an ELF file: it does not start with the ELF magic number.");
    if (fileSize < kHeaderSize)
        return Refused(fmt::format("The ELF header is cut short: the file is {} bytes long.", fileSize));
    if (header[4] == 2)
        return Refused("The ELF file is 64-bit: only 32-bit ARM executables can be programmed.");
    if (header[4] != 1)
        return Refused(fmt::format("The ELF file has an unknown class {}.", header[4]));
    if (header[5] == 2)
        return Refused("The ELF file is big-endian: only little-endian ARM executables can be programmed.");
    if (header[5] != 1)
        return Refused(fmt::format("The ELF file has an unknown byte order {}.", header[5]));
    const std::uint16_t type = Half(header + 16);
    if (type != 2)
        return Refused(TypeCause(type));
    const std::uint16_t machine = Half(header + 18);
    if (machine != kMachineArm)
        return Refused(fmt::format("The ELF file is for machine {}, not for ARM (40).", machine));

    const std::uint32_t tableOffset = Word(header + 28);
    const std::uint16_t entrySize = Half(header + 42);
    const std::uint16_t count = Half(header + 44);
    if (count == 0)
        return Refused("The ELF file has no program headers: it holds no loadable data.");
    if (entrySize < kProgramHeaderSize)
        return Refused(fmt::format("The ELF program header size {} is below {} bytes.", entrySize, kProgramHeaderSize));
    // In 64 bits for the same reason as the section table; the end also serves later as a range to
    // skip.
    const std::uint64_t tableEnd = std::uint64_t{tableOffset} + std::uint64_t{entrySize} * count;
    if (tableEnd > fileSize)
        return Refused(fmt::format("The ELF program headers (0x{:X} to 0x{:X}) run past the end of the 0x{:X}-byte file.",
                                   tableOffset, tableEnd, fileSize));

    std::vector<Segment> segments;
    for (std::size_t i = 0; i < count; ++i) {
        std::uint8_t entry[kProgramHeaderSize];
        if (!readAt(tableOffset + std::uint64_t{entrySize} * i, entry, sizeof entry, error))
            return Refused(std::move(error));
        // A segment with p_filesz 0, such as one holding only .bss, has no bytes to program.
        // Dropping it here also keeps fileSize at 1 or more for the checks that follow.
        if (Word(entry) != kLoad || Word(entry + 16) == 0)
            continue;
        // The file stores p_vaddr (8) before p_paddr (12), while Segment has the physical address
        // first, hence the order of the offsets.
        Segment s{i, Word(entry + 4), Word(entry + 12), Word(entry + 8), Word(entry + 16)};
        if (std::uint64_t{s.offset} + s.fileSize > fileSize)
            return Refused(fmt::format("ELF segment {}: its 0x{:X} bytes at offset 0x{:X} lie outside the 0x{:X}-byte file.",
                                       i, s.fileSize, s.offset, fileSize));
        segments.push_back(s);
    }
    if (segments.empty())
        return Refused("The ELF file holds no loadable data.");

    // Linkers that know no load address leave p_paddr at 0 everywhere.
    const bool physical = std::any_of(segments.begin(), segments.end(), [](const Segment& s) { return s.physical != 0; });
    for (Segment& s : segments) {
        // The choice between physical and virtual is made once for the whole file, so a lone 0
        // cannot fall back to its virtual address.
        if (physical && s.physical == 0)
            return Refused(fmt::format("ELF segment {} has load address (p_paddr) 0 while other segments have load "
                                       "addresses: its place in flash is unknown.",
                                       s.number));
        s.address = physical ? s.physical : s.virtualAddress;
        // The last byte is compared, not the end: a segment may finish exactly at 0xFFFFFFFF.
        if (std::uint64_t{s.address} + s.fileSize - 1 > 0xFFFFFFFFu)
            return Refused(fmt::format("ELF segment {} at 0x{:08X} runs past the end of the 32-bit address space.",
                                       s.number, s.address));
    }
    // Pointers are sorted so that segments keeps its program header order for the section search.
    // The vector must not grow while they are in use.
    std::vector<const Segment*> byAddress;
    for (const Segment& s : segments)
        byAddress.push_back(&s);
    std::sort(byAddress.begin(), byAddress.end(),
              [](const Segment* a, const Segment* b) { return a->address < b->address; });
    // Once sorted, comparing neighbours is enough to find whether there is an overlap. Segments
    // that just touch pass: 0x200 bytes at 0x08000000 and the next at 0x08000200.
    for (std::size_t i = 1; i < byAddress.size(); ++i) {
        const Segment& a = *byAddress[i - 1];
        const Segment& b = *byAddress[i];
        if (std::uint64_t{a.address} + a.fileSize > b.address)
            return Refused(fmt::format("ELF segments {} and {} overlap at 0x{:08X}.", a.number, b.number, b.address));
    }

    std::vector<Piece> pieces;
    if (!SectionPieces(header, fileSize, readAt, segments, pieces, error))
        return Refused(std::move(error));
    // Also reached when a section table exists but lists no allocated section with contents.
    if (pieces.empty()) {
        // No section headers (a stripped file): the segments' bytes, but never
        // the ELF header and program headers that the linker puts inside the
        // first segment when the flash origin is not segment-aligned.
        const std::pair<std::uint64_t, std::uint64_t> headers[] = {{0, kHeaderSize}, {tableOffset, tableEnd}};
        for (const Segment& s : segments)
            SegmentPieces(s, headers, pieces);
        // Between the headers and the first section the linker pads with
        // zeros up to the flash origin: without section headers the zero
        // words right after the headers are that padding, not firmware.
        for (Piece& p : pieces) {
            if (!p.afterHeaders)
                continue;
            std::uint8_t word[4];
            // Offset, address and size move together, so the remaining bytes keep their place. A
            // piece at 0x08000054 with zeros up to 0x08000100 starts at 0x08000100 afterwards, if
            // the word there is not zero. Zeros after the first non-zero word are kept.
            while (p.size >= 4 && p.address % 4 == 0) {
                if (!readAt(p.offset, word, sizeof word, error))
                    return Refused(std::move(error));
                if (word[0] != 0 || word[1] != 0 || word[2] != 0 || word[3] != 0)
                    break;
                p.offset += 4;
                p.address += 4;
                p.size -= 4;
            }
        }
        // A piece that was zeros throughout has shrunk to nothing; if no other is left, the file
        // is refused below.
        std::erase_if(pieces, [](const Piece& p) { return p.size == 0; });
    }
    if (pieces.empty())
        return Refused("The ELF file holds no loadable data.");

    ImagePlacement placement(buffer);
    std::vector<std::uint8_t> bytes;
    for (const Piece& p : pieces) {
        bytes.resize(p.size);
        if (!readAt(p.offset, bytes.data(), p.size, error))
            return Refused(std::move(error));
        DefinedRuns::Conflict conflict;
        // The section or segment number goes in where text formats give a line, so
        // conflict.earlier is such a number too. A failure with error set has its own cause; one
        // with error empty is a clash of bytes described by conflict.
        if (!placement.Place(p.address, bytes.data(), p.size, p.number, error, conflict)) {
            if (!error.empty())
                return Refused(std::move(error));
            return Refused(fmt::format("ELF sections {} and {} overlap at 0x{:08X} with different bytes.",
                                       conflict.earlier, p.number, placement.AddressOf(conflict.index)));
        }
    }
    return placement.Result();
}

} // namespace

ImageReadResult ElfReader::ReadBytes(std::span<const std::uint8_t> file, std::span<std::uint8_t> buffer)
{
    // The copy has no bounds check of its own and cannot report failure: it relies on Read having
    // compared every range with file.size().
    const ReadAt readAt = [file](std::uint64_t offset, std::uint8_t* into, std::size_t n, std::string&) {
        std::memcpy(into, file.data() + offset, n);
        return true;
    };
    return Read(file.size(), readAt, buffer);
}

ImageReadResult ElfReader::ReadFile(const std::filesystem::path& path, std::span<std::uint8_t> buffer)
{
    InputFile file;
    std::string error;
    if (!file.Open(path, error))
        return Refused(std::move(error));
    // Each call seeks first, because Read jumps between the tables and the pieces instead of going
    // through the file in order.
    const ReadAt readAt = [&file](std::uint64_t offset, std::uint8_t* into, std::size_t n, std::string& why) {
        if (!file.Seek(offset, why))
            return false;
        // A read may return fewer bytes than asked for, so it is repeated until n bytes have come.
        while (n > 0) {
            const long long got = file.Read(into, n, why);
            if (got < 0)
                return false;
            // The ranges were checked against the size taken at opening, so an early end means the
            // file has shrunk since; without this exit the loop would never finish.
            if (got == 0) {
                why = "The ELF file became shorter while it was read.";
                return false;
            }
            into += got;
            n -= static_cast<std::size_t>(got);
        }
        return true;
    };
    return Read(file.Size(), readAt, buffer);
}

} // namespace velm
