// SPDX-License-Identifier: Apache-2.0
#include "ElfTestSupport.h"
#include "ImageTestSupport.h"

#include "image/ElfReader.h"
#include "image/ImageReader.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace velm {
namespace {

using test::ElfFile;
using test::ElfSegment;
using Segments = std::vector<ImageSegment>;
using Bytes = std::vector<std::uint8_t>;

// Counted from 0x08000000 the buffer ends at 0x0805FFFF; the case "past buffer" below places two
// bytes on that edge.
constexpr std::size_t kBuffer = 0x60000;

// Passes the characters of the string as bytes without copying them. The data goes into the
// caller's buffer; the result carries the base, size, segments and error.
ImageReadResult Read(const std::string& file, std::vector<std::uint8_t>& buffer)
{
    return ElfReader::ReadBytes(std::span(reinterpret_cast<const std::uint8_t*>(file.data()), file.size()), buffer);
}

// The usual firmware: vectors and code in flash, .data run in SRAM but loaded
// after the code in flash, and .bss merged into .data's segment.
ElfFile Firmware()
{
    // Built, this file has 0xC2 bytes: a 0x34-byte header, four 32-byte program headers up to
    // 0xB4, then 8, 2 and 4 bytes of data. The refusal cases below depend on these offsets, so a
    // change here changes their messages.
    ElfFile elf;
    elf.segments = {
        {1, 0x08000000, 0x08000000, {0x00, 0x10, 0x00, 0x20, 0x09, 0x00, 0x00, 0x08}, 0},
        {1, 0x08000100, 0x20000000, {0xDA, 0x7A}, 0x40}, // 2 bytes of .data, then .bss
        {4, 0, 0, {1, 2, 3, 4}, 0},                       // PT_NOTE: not loaded
        {1, 0x20000040, 0x20000040, {}, 0x100},           // .bss alone: no file bytes
    };
    return elf;
}

TEST(ElfReader, ProgramsFileBytesAtTheLoadAddress)
{
    // Filled with 0xFF, which none of the programmed bytes has, so that untouched places can be
    // told from written ones.
    std::vector<std::uint8_t> buffer(kBuffer, 0xFF);
    const ImageReadResult read = Read(Firmware().Build(), buffer);
    ASSERT_TRUE(read.ok) << read.error;
    EXPECT_EQ(read.base, 0x08000000u);
    EXPECT_EQ(read.size, 0x102u); // from 0x08000000 to the last .data byte
    // Offsets count from the base. The second segment lies at 0x100 because of its load address
    // 0x08000100; its run address 0x20000000 plays no part. The note and the lone .bss add no
    // entry.
    EXPECT_EQ(read.segments.List(), (Segments{{0, 8}, {0x100, 2}}));
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 8), (Bytes{0x00, 0x10, 0x00, 0x20, 0x09, 0x00, 0x00, 0x08}));
    EXPECT_EQ(buffer[0x100], 0xDA);
    EXPECT_EQ(buffer[0x101], 0x7A);
    // Neither the zero fill after .data nor anything else was written.
    EXPECT_TRUE(std::all_of(buffer.begin() + 0x102, buffer.end(), [](auto b) { return b == 0xFF; }));
}

TEST(ElfReader, VirtualAddressesWhenNoSegmentHasALoadAddress)
{
    ElfFile elf;
    // Both load addresses are 0, so the second address of each segment, the virtual one, decides
    // its place.
    elf.segments = {{1, 0, 0x08004000, {1, 2, 3, 4}, 0}, {1, 0, 0x08004010, {5}, 0}};
    std::vector<std::uint8_t> buffer(kBuffer, 0xFF);
    const ImageReadResult read = Read(elf.Build(), buffer);
    ASSERT_TRUE(read.ok) << read.error;
    // The base is the start of the flash region and not the lowest segment address, so the first
    // segment keeps its offset 0x4000 and the size counts the gap before it: 0x4010 + 1 = 0x4011.
    EXPECT_EQ(read.base, 0x08000000u);
    EXPECT_EQ(read.segments.List(), (Segments{{0x4000, 4}, {0x4010, 1}}));
    EXPECT_EQ(read.size, 0x4011u);
    EXPECT_EQ(buffer[0x4010], 5);

    // One segment with a load address: the others' 0 is no place in flash.
    elf.segments[1].physical = 0x08004020;
    // Segment 1 now has a load address, so the fallback to virtual addresses no longer applies,
    // and segment 0 is refused rather than placed by guess.
    const ImageReadResult mixed = Read(elf.Build(), buffer);
    EXPECT_FALSE(mixed.ok);
    EXPECT_EQ(mixed.error, "ELF segment 0 has load address (p_paddr) 0 while other segments have load addresses: its "
                           "place in flash is unknown.");
}

TEST(ElfReader, RefusesWhatCannotBeProgrammed)
{
    // Each case changes a fresh copy of the firmware, so no change carries over to the next.
    auto with = [](auto change) {
        ElfFile elf = Firmware();
        change(elf);
        return elf.Build();
    };
    const std::string good = Firmware().Build();
    std::string noMagic = good;
    // Only the second byte of the magic number is changed, so a check of the first byte alone
    // would not notice.
    noMagic[1] = 'X';
    // The whole 52-byte header and 40 of the 128 bytes of program headers: 92 bytes, the 0x5C in
    // the message.
    std::string shortTable = good.substr(0, 52 + 40);
    std::string hugeCount = good;
    // Bytes 44 and 45 hold the number of program headers, low byte first. 0xFFFF entries of 32
    // bytes take 0x1FFFE0, and from 0x34 on they end at 0x200014.
    hugeCount[44] = '\xFF';
    hugeCount[45] = '\xFF';
    std::string farTable = good;
    // The highest byte of the program header offset, which turns 0x34 into 0x7F000034.
    farTable[31] = '\x7F';
    std::string smallEntries = good;
    // The low byte of the entry size, 32 in the good file.
    smallEntries[42] = 16;
    struct Case {
        const char* what;
        std::string file;
        std::string error;
    };
    // The addresses in the messages follow from the sizes. In "segment cut" 0xC2 - 5 leaves 0xBD
    // bytes, while segment 1 needs 0xBC and 0xBD. In "past buffer" its first byte still fits at
    // 0x5FFFF and the second does not. In "across a window" 16 bytes from 0x1FFFFFF8 end at
    // 0x20000007, beyond the window's last address 0x1FFFFFFF.
    const Case cases[] = {
        {"empty", "", "Not an ELF file: it is shorter than the ELF magic number."},
        {"no magic", noMagic, "Not an ELF file: it does not start with the ELF magic number."},
        {"header cut", good.substr(0, 40), "The ELF header is cut short: the file is 40 bytes long."},
        {"64-bit", with([](ElfFile& e) { e.elfClass = 2; }),
         "The ELF file is 64-bit: only 32-bit ARM executables can be programmed."},
        {"big-endian", with([](ElfFile& e) { e.byteOrder = 2; }),
         "The ELF file is big-endian: only little-endian ARM executables can be programmed."},
        {"object", with([](ElfFile& e) { e.type = 1; }),
         "The ELF file is an object file (relocatable), not an executable: link it first."},
        {"shared", with([](ElfFile& e) { e.type = 3; }), "The ELF file is a shared object, not an executable."},
        {"x86", with([](ElfFile& e) { e.machine = 3; }), "The ELF file is for machine 3, not for ARM (40)."},
        {"no headers", with([](ElfFile& e) { e.segments.clear(); }),
         "The ELF file has no program headers: it holds no loadable data."},
        {"only bss", with([](ElfFile& e) { e.segments = {{1, 0x20000000, 0x20000000, {}, 0x100}}; }),
         "The ELF file holds no loadable data."},
        {"table cut", shortTable,
         "The ELF program headers (0x34 to 0xB4) run past the end of the 0x5C-byte file."},
        {"table count", hugeCount,
         "The ELF program headers (0x34 to 0x200014) run past the end of the 0xC2-byte file."},
        {"table far", farTable,
         "The ELF program headers (0x7F000034 to 0x7F0000B4) run past the end of the 0xC2-byte file."},
        {"entry size", smallEntries, "The ELF program header size 16 is below 32 bytes."},
        // The last 4 bytes are the note's, which is not loaded.
        {"segment cut", good.substr(0, good.size() - 5),
         "ELF segment 1: its 0x2 bytes at offset 0xBC lie outside the 0xBD-byte file."},
        {"overlap", with([](ElfFile& e) { e.segments[1].physical = 0x08000004; }),
         "ELF segments 0 and 1 overlap at 0x08000004."},
        {"wraps", with([](ElfFile& e) { e.segments[1].physical = 0xFFFFFFFF; }),
         "ELF segment 1 at 0xFFFFFFFF runs past the end of the 32-bit address space."},
        {"SRAM only", with([](ElfFile& e) { e.segments[1].physical = 0x20000000; }),
         "Data at 0x20000000 lies outside the region at 0x08000000 the image is placed in."},
        {"past buffer", with([](ElfFile& e) { e.segments[1].physical = 0x0805FFFF; }),
         "Data at 0x0805FFFF lies beyond the 0x60000-byte image buffer."},
        // Out of a 64 KiB system-memory window: refused as its S-records would be.
        {"across a window", with([](ElfFile& e) { e.segments = {{1, 0x1FFFFFF8, 0x1FFFFFF8, Bytes(16, 0xAB)}}; }),
         "Data at 0x20000007 lies outside the region at 0x1FFF0000 the image is placed in."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::uint8_t> buffer(kBuffer, 0xFF);
        const ImageReadResult read = Read(c.file, buffer);
        EXPECT_FALSE(read.ok);
        EXPECT_EQ(read.error, c.error);
        // A refused file reports no segments, so a caller finds nothing to program even if it
        // looks past the error.
        EXPECT_TRUE(read.segments.Empty());
    }
}

TEST(ElfReader, FileAndMemoryReadAlike)
{
    test::TempDir dir;
    const std::string file = Firmware().Build();
    test::WriteFile(dir / "app.axf", file);
    std::vector<std::uint8_t> fromFile(kBuffer, 0xFF);
    std::vector<std::uint8_t> fromMemory(kBuffer, 0xFF);
    // Goes through the general reader, which has to find out by itself that the file is an ELF
    // file; the other result comes straight from the ELF reader.
    const ImageReadResult a = ImageReader::Read(dir / "app.axf", fromFile);
    const ImageReadResult b = Read(file, fromMemory);
    ASSERT_TRUE(a.ok) << a.error;
    EXPECT_EQ(a.segments, b.segments);
    EXPECT_EQ(a.size, b.size);
    EXPECT_TRUE(fromFile == fromMemory);

    // The same cut as in the case "segment cut", now under the .elf ending: the exact message has
    // to come through the general reader unchanged.
    test::WriteFile(dir / "cut.elf", file.substr(0, file.size() - 5));
    EXPECT_EQ(ImageReader::Read(dir / "cut.elf", fromFile).error,
              "ELF segment 1: its 0x2 bytes at offset 0xBC lie outside the 0xBD-byte file.");
}

} // namespace
} // namespace velm
