// SPDX-License-Identifier: Apache-2.0
#include "image/ElfTestSupport.h"
#include "image/ImageTestSupport.h"

#include "support/RecordingPlatform.h"
#include "image/ImageWriter.h"
#include "context/LoadImageFile.h"
#include "context/ProgrammingContext.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <sys/stat.h>

namespace velm {
namespace {

using test::Data;
using test::Ela;
using test::kEof;
using test::Lines;

// Checks how LoadImageFile turns an image file into the context's buffer, base, offset, size,
// checksum and segments, and what it logs when it refuses one. The tests put files into a
// temporary directory, set the dialog's answers on a recording platform, load, and compare the
// context and the log. That state lasts through a whole test, so the loops over cases set or clear
// what they depend on before each load. Bytes outside the data are expected to be 0xFF, and the
// checksum covers the rounded range from imageOffset, padding included.
std::vector<std::uint8_t> Words(std::initializer_list<std::uint32_t> words, std::size_t totalSize)
{
    std::vector<std::uint8_t> bytes(totalSize, 0x5A);
    std::size_t at = 0;
    // Lowest byte first: 0x20001000 is stored as 00 10 00 20. The bytes after the words keep the
    // filler 0x5A, and at() throws if totalSize is too small for the words.
    for (std::uint32_t w : words)
        for (int i = 0; i < 4; ++i)
            bytes.at(at++) = static_cast<std::uint8_t>(w >> (8 * i));
    return bytes;
}

using Segments = std::vector<ImageSegment>;

std::uint32_t Sum(const std::uint8_t* bytes, std::size_t count)
{
    // The type of the start value sets the type of the sum, so the bytes add up in 32 bits, as the
    // context's checksum does.
    return std::accumulate(bytes, bytes + count, std::uint32_t{0});
}

// GoogleTest builds a new fixture for each test, so directory, context and platform start fresh
// there, but not between the cases of a loop inside one test.
class LoadImage : public ::testing::Test {
protected:
    test::TempDir dir;
    ProgrammingContext context;
    test::RecordingPlatform platform;

    std::filesystem::path Put(const std::string& name, const std::string& bytes)
    {
        test::WriteFile(dir / name, bytes);
        return dir / name;
    }
    std::filesystem::path Put(const std::string& name, const std::vector<std::uint8_t>& bytes)
    {
        return Put(name, std::string(bytes.begin(), bytes.end()));
    }
    const ImageBuffer& image() const { return *context.imageBuffer; }
    bool ImageIsBlank() const { return std::all_of(image().begin(), image().end(), [](auto b) { return b == 0xFF; }); }
    // Builds the expected log line from the context's own values. It shows that line and context
    // agree, not that the values are right, so the tests check those separately.
    std::string LoadedLine() const
    {
        return fmt::format("Application addresss 0x{:08X}, checksum 0x{:08X}.", context.imageBase + context.imageOffset,
                           context.imageChecksum);
    }
};

TEST_F(LoadImage, HexWithDataAboveItsExtendedAddress)
{
    const auto path = Put("app.hex", Lines({Ela(0x0800), Data(0x1000, {0x00, 0x10, 0x00, 0x20, 0xC1, 0x10}), kEof}));
    ASSERT_TRUE(LoadImageFile(context, platform, path));
    EXPECT_EQ(platform.dialogCalls, 0);
    EXPECT_EQ(context.imageBase, 0x08000000u);
    EXPECT_EQ(context.imageOffset, 0x1000u);
    EXPECT_EQ(context.imageSize, 0x2000u); // 0x1006 from 0x08000000, in whole 8 KiB sectors
    EXPECT_EQ(image()[0x1004], 0xC1);
    // The six data bytes add up to 0x101; the other 0x2000 - 6 bytes of the range are blank and
    // count 0xFF each.
    EXPECT_EQ(context.imageChecksum, 0x00u + 0x10 + 0x00 + 0x20 + 0xC1 + 0x10 + (0x2000u - 6) * 0xFF);
    EXPECT_EQ(platform.log, (std::vector<std::string>{fmt::format("Application addresss 0x08001000, checksum 0x{:08X}.",
                                                                  context.imageChecksum)}));
    EXPECT_EQ(platform.strings.at("FileName"), path.string());
}

TEST_F(LoadImage, HexWithoutExtendedAddressAsksProposingFlashBase)
{
    // With the dialog cancelled, the context must end up with the proposed address as its base.
    platform.dialogOk = false;
    const auto path = Put("app.hex", Lines({Data(0x0000, {1, 2, 3, 4}), Data(0x0100, {5}), kEof}));
    ASSERT_TRUE(LoadImageFile(context, platform, path));
    EXPECT_EQ(platform.dialogCalls, 1);
    EXPECT_EQ(platform.proposedAddress, 0x08000000u);
    // The proposal reaches to the end of the last record, gap included: one byte at 0x0100 makes
    // 0x101.
    EXPECT_EQ(platform.proposedSize, 0x101u);
    EXPECT_EQ(context.imageBase, 0x08000000u);
    EXPECT_EQ(context.imageOffset, 0u);
    EXPECT_EQ(context.imageSize, 0x2000u);
    EXPECT_EQ(image()[0x100], 5);
}

TEST_F(LoadImage, RawFileProposesTheAddressFromItsVectorTable)
{
    struct Case {
        std::string name;
        std::uint32_t w0, w1;
        std::uint32_t proposed;
    };
    // The second word, the reset vector, gives the address with its low bits dropped: 0x08002145
    // proposes 0x08002000. A first word of 0, which is no RAM address for a stack, or a second
    // word outside flash, such as 0x20000145, falls back to 0x08000000. The mixed-case names show
    // that the extension is matched in either case.
    const Case cases[] = {
        {"IMAGE.BIN", 0x20001000, 0x080000C1, 0x08000000},
        {"boot.bin", 0x20002000, 0x08002145, 0x08002000},
        {"Mixed.Bin", 0x00000000, 0x08002145, 0x08000000},
        {"sram.bin", 0x20002000, 0x20000145, 0x08000000},
        {"high.bin", 0x20002000, 0x0805F3FF, 0x0805F000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        platform.dialogCalls = 0;
        ASSERT_TRUE(LoadImageFile(context, platform, Put(c.name, Words({c.w0, c.w1}, 0x40))));
        EXPECT_EQ(platform.dialogCalls, 1);
        EXPECT_EQ(platform.proposedAddress, c.proposed);
        EXPECT_EQ(platform.proposedSize, 0x40u);
    }
}

TEST_F(LoadImage, RawFileShorterThanTwoWordsGuessesNothing)
{
    // Seven bytes hold the first word but only three bytes of the second, so there is no reset
    // vector to read and the flash base is proposed.
    ASSERT_TRUE(LoadImageFile(context, platform, Put("tiny.bin", Words({0x20001000}, 7))));
    EXPECT_EQ(platform.proposedAddress, 0x08000000u);
    EXPECT_EQ(platform.proposedSize, 7u);
}

TEST_F(LoadImage, EnteredAddressPlacesTheImage)
{
    // The entered address is split into the base 0x08000000 and the offset 0x2300. It lies inside
    // a sector, which is allowed as long as it starts a 256-byte page.
    platform.dialogAddress = 0x08002300;
    const auto raw = Words({0x20001000, 0x080000C1, 0x11223344}, 0x1234);
    ASSERT_TRUE(LoadImageFile(context, platform, Put("app.bin", raw)));
    EXPECT_EQ(context.imageBase, 0x08000000u);
    EXPECT_EQ(context.imageOffset, 0x2300u);
    // The length of the data is rounded, not its end: 0x1234 bytes make one 8 KiB sector, and the
    // range runs from 0x2300 to 0x4300.
    EXPECT_EQ(context.imageSize, 0x2000u);
    EXPECT_EQ(context.segments.List(), (Segments{{0x2300, 0x1234}}));
    EXPECT_TRUE(std::equal(raw.begin(), raw.end(), image().begin() + 0x2300));
    EXPECT_TRUE(std::all_of(image().begin(), image().begin() + 0x2300, [](auto b) { return b == 0xFF; }));
    EXPECT_TRUE(std::all_of(image().begin() + 0x2300 + 0x1234, image().end(), [](auto b) { return b == 0xFF; }));
    // The padding is 0x2000 - 0x1234 = 0xDCC bytes of 0xFF.
    EXPECT_EQ(context.imageChecksum, Sum(raw.data(), raw.size()) + (0x2000u - 0x1234) * 0xFF);
    EXPECT_EQ(platform.log.back(), LoadedLine());
}

TEST_F(LoadImage, CancelKeepsTheDataAtIndexZeroUnderTheProposal)
{
    platform.dialogOk = false;
    const auto raw = Words({0x20002000, 0x08002145}, 0x100);
    ASSERT_TRUE(LoadImageFile(context, platform, Put("app.bin", raw)));
    // The proposal becomes the base although the data was not moved, so index 0 stands for
    // 0x08002000 here. After an accepted dialog the base would be 0x08000000 and the offset
    // 0x2000.
    EXPECT_EQ(context.imageBase, 0x08002000u);
    EXPECT_EQ(context.imageOffset, 0u);
    EXPECT_EQ(context.imageSize, 0x2000u);
    EXPECT_TRUE(std::equal(raw.begin(), raw.end(), image().begin()));
    EXPECT_EQ(platform.log, (std::vector<std::string>{LoadedLine()}));
    // The first 33 characters end just after the address and its comma. Written out as a literal,
    // they pin the address without going through the context as LoadedLine does.
    EXPECT_EQ(platform.log.back().substr(0, 33), "Application addresss 0x08002000, ");
}

TEST_F(LoadImage, RoundingPadsWithCountedFFBytes)
{
    const std::vector<std::uint8_t> raw(0x1234, 0x01);
    ASSERT_TRUE(LoadImageFile(context, platform, Put("app.bin", raw)));
    EXPECT_EQ(context.imageSize, 0x2000u);
    // Each data byte is 1, so the data adds exactly its own length, 0x1234, to the sum.
    EXPECT_EQ(context.imageChecksum, 0x1234u + (0x2000u - 0x1234u) * 0xFF);

    context.SelectTargetProfile(0x413); // 2 KiB sectors
    ASSERT_TRUE(LoadImageFile(context, platform, Put("app.bin", raw)));
    // 0x1234 bytes need three sectors of 0x800, which is 0x1800; the same file took 0x2000 with
    // the default sectors.
    EXPECT_EQ(context.imageSize, 0x1800u);
}

TEST_F(LoadImage, LeadingFFWordsMoveTheStartUp)
{
    std::vector<std::uint8_t> raw(0x100, 0x33);
    // Sixteen bytes are four blank words, so the start moves from 0 to 0x10. The search goes by
    // whole words: the fifth one reads 33 FF 33 33 and ends it.
    std::fill(raw.begin(), raw.begin() + 16, 0xFF);
    raw[17] = 0xFF; // a word with some 0xFF bytes still counts
    ASSERT_TRUE(LoadImageFile(context, platform, Put("app.bin", raw)));
    EXPECT_EQ(context.imageBase, 0x08000000u);
    EXPECT_EQ(context.imageOffset, 0x10u);
    EXPECT_EQ(platform.log.back(), LoadedLine());
    EXPECT_EQ(context.imageBase + context.imageOffset, 0x08000010u);
}

TEST_F(LoadImage, SegmentsFollowTheDataThroughTheDialog)
{
    const std::string gapped = Lines({Data(0x0000, {1, 2, 3, 4}), Data(0x0100, {5, 6}), kEof});
    std::vector<std::uint8_t> raw(0x300, 0x5A);
    std::fill(raw.begin(), raw.begin() + 0x10, 0xFF); // defined, although 0xFF
    struct Case {
        const char* name;
        std::string file;
        std::string content;
        bool ok;
        std::optional<std::uint32_t> address, size;
        std::uint32_t offset; // imageOffset after the first-word search
        Segments segments;
    };
    // Offsets and segments differ on purpose. The raw file moved to 0x08004000 has its segment at
    // 0x4000, since its leading 0xFF bytes are defined data, while the search for the first
    // non-blank word gives 0x4000 + 0x10 = 0x4010. For the HEX file the size counts from the start
    // with the gap included, so 0x101 keeps the four bytes at 0 and one of the two at 0x100.
    const Case cases[] = {
        {"HEX with its address: no dialog", "a.hex",
         Lines({Ela(0x0800), Data(0x1000, {1, 2, 3, 4}), Data(0x1100, {5, 6}), kEof}), true, {}, {}, 0x1000,
         {{0x1000, 4}, {0x1100, 2}}},
        {"raw file moved to the address", "a.bin", std::string(raw.begin(), raw.end()), true, 0x08004000, {}, 0x4010,
         {{0x4000, 0x300}}},
        {"raw file cut to the size", "a.bin", std::string(raw.begin(), raw.end()), true, 0x08004000, 0x100, 0x4010,
         {{0x4000, 0x100}}},
        {"a larger size defines no more bytes", "a.bin", std::string(raw.begin(), raw.end()), true, 0x08004000, 0x1000,
         0x4010, {{0x4000, 0x300}}},
        {"cancel leaves the data at index 0", "a.bin", std::string(raw.begin(), raw.end()), false, {}, {}, 0x10,
         {{0, 0x300}}},
        {"address-less HEX moved with its gaps", "b.hex", gapped, true, 0x08010000, {}, 0x10000,
         {{0x10000, 4}, {0x10100, 2}}},
        {"address-less HEX cut inside its second record", "b.hex", gapped, true, 0x08010000, 0x101, 0x10000,
         {{0x10000, 4}, {0x10100, 1}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The platform keeps its answers from case to case, so all three are set each time, the
        // empty ones too.
        platform.dialogOk = c.ok;
        platform.dialogAddress = c.address;
        platform.dialogSize = c.size;
        ASSERT_TRUE(LoadImageFile(context, platform, Put(c.file, c.content))) << ::testing::PrintToString(platform.log);
        EXPECT_EQ(context.segments.List(), c.segments);
        EXPECT_EQ(context.imageOffset, c.offset);
        // Outside the segments the buffer is blank: nothing undefined was moved in.
        std::size_t at = 0;
        // Walks the gaps, which needs the segments in ascending order. For {0x1000, 4} and
        // {0x1100, 2} it checks 0 to 0x1000 and 0x1004 to 0x1100; the check after the loop covers
        // 0x1102 to the end.
        for (const ImageSegment& seg : c.segments) {
            EXPECT_TRUE(std::all_of(image().begin() + at, image().begin() + seg.offset, [](auto b) { return b == 0xFF; }));
            at = seg.End();
        }
        EXPECT_TRUE(std::all_of(image().begin() + at, image().end(), [](auto b) { return b == 0xFF; }));
    }
}

TEST_F(LoadImage, SizeThatKeepsNoDataIsRefused)
{
    struct Case {
        std::string file;
        std::string content;
        std::uint32_t size;
    };
    // The second file has data only from 0x0100 on, so a size of 0x100 covers nothing but the gap
    // before it. A size can thus be refused without being 0.
    const Case cases[] = {
        {"a.bin", std::string(0x100, '\x11'), 0},
        {"b.hex", Lines({Data(0x0100, {5, 6}), kEof}), 0x100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        platform.log.clear();
        // Stored in an optional, so the 0 of the first case is an answer of its own and not a
        // missing one.
        platform.dialogSize = c.size;
        const auto path = Put(c.file, c.content);
        EXPECT_FALSE(LoadImageFile(context, platform, path));
        EXPECT_EQ(platform.log,
                  (std::vector<std::string>{"Open " + path.string() + " fail.",
                                            fmt::format("Size 0x{:08X} leaves no data of {} to load.", c.size,
                                                        path.string())}));
        EXPECT_TRUE(context.segments.Empty());
        EXPECT_TRUE(ImageIsBlank());
    }
}

TEST_F(LoadImage, UnalignedAddressIsRefusedNotMoved)
{
    const auto raw = Words({0x20001000, 0x080000C1}, 0x100);
    // The addresses cover an odd one, the last byte of a page, the middle of a page and one inside
    // a later page. 0x08002345 must not quietly become 0x08002300, as the image would then be
    // programmed at a place nobody entered.
    for (std::uint32_t address : {0x08002345u, 0x08000080u, 0x08000001u, 0x080000FFu}) {
        SCOPED_TRACE(address);
        platform.log.clear();
        platform.dialogAddress = address;
        const auto path = Put("app.bin", raw);
        EXPECT_FALSE(LoadImageFile(context, platform, path));
        EXPECT_EQ(platform.log, (std::vector<std::string>{
                                    "Open " + path.string() + " fail.",
                                    fmt::format("Address 0x{:08X} is not on a 256-byte page boundary.", address)}));
        EXPECT_TRUE(ImageIsBlank());
        EXPECT_TRUE(context.segments.Empty());
    }
}

TEST_F(LoadImage, FilesWithoutDataAreRefused)
{
    // A setting from an earlier load, which a refused file must not replace.
    platform.strings["FileName"] = "previous.hex";
    struct Case {
        std::string name;
        std::string content;
    };
    // Each file lacks data bytes in its own way: nothing at all, only an end record, only an
    // address record, a data record of length zero, or plain text with a known, an unknown or no
    // extension.
    const Case cases[] = {
        {"empty.hex", ""},
        {"empty.bin", ""},
        {"eof-only.hex", Lines({kEof})},
        {"address-only.hex", Lines({Ela(0x0800), kEof})},
        {"zero-length.hex", Lines({Ela(0x0800), Data(0x0000, {}), kEof})},
        {"notes.txt", "hello"},
        {"image", "no records here"},
        {"readme.hex", "This is not a HEX file.\nIt has two lines.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        platform.log.clear();
        // Added again for each case, because the load before has cleared the segments and an empty
        // list would prove nothing.
        context.segments.Add(0, 0x10); // from an earlier load
        const auto path = Put(c.name, c.content);
        EXPECT_FALSE(LoadImageFile(context, platform, path));
        EXPECT_EQ(platform.log,
                  (std::vector<std::string>{"Open " + path.string() + " fail.", path.string() + " holds no data."}));
        EXPECT_TRUE(context.segments.Empty());
        EXPECT_EQ(context.imageSize, 0u);
        EXPECT_EQ(platform.strings.at("FileName"), "previous.hex");
    }
    // Checked once for the whole loop: a file without data is refused before the user is asked for
    // an address.
    EXPECT_EQ(platform.dialogCalls, 0);
}

TEST_F(LoadImage, FailuresLogTheExactPathAndKeepTheSetting)
{
    platform.strings["FileName"] = "previous.hex";
    struct Case {
        std::string name;
        std::string content;
        bool create;
        std::string cause;
    };
    // The checksum in the first case is the two's complement of the record's byte sum: 04 + 01 +
    // 02 + 03 + 04 = 0x0E, so 0xF2 is expected and 0xF3 is wrong. The error is in the third line,
    // after the address record and a good data record.
    const Case cases[] = {
        {"bad.hex", Lines({Ela(0x0800), Data(0, {1, 2}), ":0400000001020304F3", kEof}), true,
         "line 3: bad checksum 0xF3, expected 0xF2."},
        {"missing.hex", "", false, "No such file or directory"},
        {"missing.bin", "", false, "No such file or directory"},
        {"missing.txt", "", false, "No such file or directory"},
        {"Dir.BIN", "", false, "Not a regular file (a directory)."},
#ifndef _WIN32 // Windows has no FIFO in its file system
        {"pipe.hex", "", false, "Not a regular file (a FIFO)."},
#endif
    };
    std::filesystem::create_directory(dir / "Dir.BIN");
#ifndef _WIN32
    // Opening a FIFO to read normally blocks until a writer appears, so a loader that opened it
    // before looking at its type would hang this test.
    ASSERT_EQ(::mkfifo((dir / "pipe.hex").c_str(), 0600), 0);
#endif
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        platform.log.clear();
        // Puts back the state of an earlier successful load, so that the zeros and the empty
        // segments checked below come from this failure and not from the case before.
        context.imageSize = 0x2000;
        context.imageBase = 0x08000000;
        context.segments.Add(0, 0x2000);
        const auto path = c.create ? Put(c.name, c.content) : dir / c.name;
        std::vector<std::string> refusal;
        // The optional last argument receives the same lines as the log, in the same order.
        EXPECT_FALSE(LoadImageFile(context, platform, path, &refusal));
        const std::vector<std::string> lines = {"Open " + path.string() + " fail.", c.cause};
        EXPECT_EQ(platform.log, lines);
        EXPECT_EQ(refusal, lines);
        EXPECT_TRUE(context.segments.Empty());
        EXPECT_EQ(platform.strings.at("FileName"), "previous.hex");
        EXPECT_EQ(context.imageBase, 0u);
        EXPECT_EQ(context.imageSize, 0u);
        EXPECT_TRUE(ImageIsBlank());
    }
    EXPECT_EQ(platform.dialogCalls, 0);
}

TEST_F(LoadImage, RefusedFilesNameTheirCauseAndLeaveNothingBehind)
{
    context.SelectTargetProfile(0x413);
    struct Case {
        std::string name;
        std::string content;
        std::optional<std::uint32_t> address, size;
        std::string cause;
    };
    // The buffer holds 0x60000 bytes, so with the base 0x08000000 its end is 0x08060000. The far
    // record starts at 0x08060000 + 0x10, past that end. The address 0x0805FF00 is inside, but
    // 0x5FF00 + 0x200 = 0x60100 is not. The mixed file has data in two regions that cannot share
    // one base. In the short record the length byte promises eight bytes and one follows.
    const Case cases[] = {
        {"long.bin", std::string(0x60001, '\x11'), {}, {},
         "File is 0x60001 bytes long, more than the 0x60000-byte image buffer."},
        {"far.hex", Lines({Ela(0x0800), Data(0, {1, 2}), Ela(0x0806), Data(0x10, {3}), kEof}), {}, {},
         "line 4: data at 0x08060010 lies beyond the 0x60000-byte image buffer."},
        {"mixed.hex", Lines({Ela(0x0800), Data(0, {1}), Ela(0x1FFF), Data(0xF800, {0xAA, 0x55}), kEof}), {}, {},
         "Data at 0x1FFFF800 lies outside the region at 0x08000000 the image is placed in."},
        {"short.hex", Lines({Ela(0x0800), Data(0, {1}), ":0800000001FF", kEof}), {}, {},
         "line 3: bad length: length byte 0x08, data byte count 0x01."},
        {"offset.bin", std::string(0x100, '\x22'), 0x0805FF00, 0x200,
         "Address 0x0805FF00 with size 0x00000200 does not fit the 0x60000-byte image buffer."},
        {"size.bin", std::string(0x100, '\x22'), 0x08000000, 0x7FFFFFFF,
         "Address 0x08000000 with size 0x7FFFFFFF does not fit the 0x60000-byte image buffer."},
        {"nohex.hex", Lines({Data(0x0000, {1}), kEof}), 0x08FFFF00, 0x100,
         "Address 0x08FFFF00 with size 0x00000100 does not fit the 0x60000-byte image buffer."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        platform.log.clear();
        platform.dialogAddress = c.address;
        platform.dialogSize = c.size;
        const auto path = Put(c.name, c.content);
        EXPECT_FALSE(LoadImageFile(context, platform, path));
        EXPECT_EQ(platform.log, (std::vector<std::string>{"Open " + path.string() + " fail.", c.cause}));
        EXPECT_EQ(context.imageSize, 0u);
        EXPECT_TRUE(ImageIsBlank());
        // No load in this test succeeds, so the setting must never have been created.
        EXPECT_FALSE(platform.strings.contains("FileName"));
    }
}

TEST_F(LoadImage, FullBufferImagesFitExactly)
{
    context.SelectTargetProfile(0x413);
    std::vector<std::uint8_t> raw(0x60000, 0x44);
    ASSERT_TRUE(LoadImageFile(context, platform, Put("full.bin", raw)));
    EXPECT_EQ(context.imageOffset, 0u);
    EXPECT_EQ(context.imageSize, 0x60000u);
    // The data fills the whole range, so no padding enters the sum.
    EXPECT_EQ(context.imageChecksum, 0x60000u * 0x44);

    // Leading 0xFF words move the start up; the range then stops at the buffer's end.
    std::fill(raw.begin(), raw.begin() + 0x10, 0xFF);
    ASSERT_TRUE(LoadImageFile(context, platform, Put("full.bin", raw)));
    EXPECT_EQ(context.imageOffset, 0x10u);
    // 0x60000 - 0x10: the size is not rounded up again here, as the next sector boundary would lie
    // past the buffer.
    EXPECT_EQ(context.imageSize, 0x5FFF0u);
    EXPECT_EQ(context.imageChecksum, 0x5FFF0u * 0x44);

    // A small image entered near the end is rounded up only as far as the buffer goes.
    platform.dialogAddress = 0x0805FF00;
    ASSERT_TRUE(LoadImageFile(context, platform, Put("tail.bin", std::string(0x100, '\x01'))));
    EXPECT_EQ(context.imageOffset, 0x5FF00u);
    EXPECT_EQ(context.imageSize, 0x100u);
    EXPECT_EQ(context.imageChecksum, 0x100u);
}

TEST_F(LoadImage, AllFFImageDoesNotKeepAnEarlierOffset)
{
    // Gives the context a real offset of 0x1000, which the blank images below could wrongly keep,
    // as they have no non-blank word to set a new one.
    ASSERT_TRUE(LoadImageFile(context, platform, Put("a.hex", Lines({Ela(0x0800), Data(0x1000, {1, 2, 3, 4}), kEof}))));
    ASSERT_EQ(context.imageOffset, 0x1000u);

    struct Case {
        std::string name;
        std::string content;
        std::optional<std::uint32_t> address;
        bool ok;
        std::uint32_t offset;
    };
    // A blank image starts where it was placed: at 0 without an address or after a cancel, and at
    // 0x4000 for 0x08004000. In the last case the data is at 0x08030000, 192 KiB above the base,
    // so the search has to cover more than the model's flash.
    const Case cases[] = {
        {"blank.bin", std::string(0x100, '\xFF'), {}, true, 0},
        {"blank.bin", std::string(0x100, '\xFF'), 0x08004000, true, 0x4000},
        {"cancel.bin", std::string(0x100, '\xFF'), {}, false, 0},
        // Above the default model's 128 KiB of flash: found all the same.
        {"beyond-flash.hex", Lines({Ela(0x0803), Data(0, {1}), kEof}), {}, true, 0x30000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Set before each load, because the case before has already changed it.
        context.imageOffset = 0x1000;
        platform.dialogAddress = c.address;
        platform.dialogOk = c.ok;
        ASSERT_TRUE(LoadImageFile(context, platform, Put(c.name, c.content)));
        EXPECT_EQ(context.imageOffset, c.offset);
    }
}

TEST_F(LoadImage, SystemMemoryExportLoadsBackUnder64KiBBase)
{
    std::vector<std::uint8_t> bytes(0x100);
    std::iota(bytes.begin(), bytes.end(), std::uint8_t{0});
    ImageWriter writer;
    ASSERT_TRUE(writer.WriteHexFile(dir / "sys.hex", bytes, 0x1FFF3000, 0x100));
    ASSERT_TRUE(LoadImageFile(context, platform, dir / "sys.hex"));
    EXPECT_EQ(platform.dialogCalls, 0);
    // Data outside flash gets its address rounded down to 64 KiB as base: 0x1FFF3000 splits into
    // 0x1FFF0000 and 0x3000. Flash data keeps 0x08000000 even when it lies in a higher 64 KiB
    // block.
    EXPECT_EQ(context.imageBase, 0x1FFF0000u);
    EXPECT_EQ(context.imageOffset, 0x3000u);
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), image().begin() + 0x3000));
}

TEST_F(LoadImage, ExportedHexLoadsBackWithoutTheDialog)
{
    // An odd length that ends inside a sector: 0x4321 bytes need three of 0x2000, hence the 0x6000
    // below. The byte pattern repeats only every 256 bytes, so a smaller shift would show.
    std::vector<std::uint8_t> bytes(0x4321);
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<std::uint8_t>(i * 13 + 1);
    ImageWriter writer;
    ASSERT_TRUE(writer.WriteHexFile(dir / "back.hex", bytes, 0x08000000, static_cast<std::uint32_t>(bytes.size())));
    ASSERT_TRUE(LoadImageFile(context, platform, dir / "back.hex"));
    EXPECT_EQ(platform.dialogCalls, 0);
    EXPECT_EQ(context.imageBase, 0x08000000u);
    EXPECT_EQ(context.imageOffset, 0u);
    EXPECT_EQ(context.imageSize, 0x6000u);
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), image().begin()));
    EXPECT_TRUE(std::all_of(image().begin() + 0x4321, image().end(), [](auto b) { return b == 0xFF; }));
}

// ELF, S-record and HEX forms of one image load alike: same place, same
// defined bytes, same range and checksum line, and no dialog.
TEST_F(LoadImage, ElfSrecAndHexOfOneImageLoadAlike)
{
    const std::vector<std::uint8_t> code = {0x00, 0x10, 0x00, 0x20, 0x41, 0x10, 0x00, 0x08};
    const std::vector<std::uint8_t> data = {0xDA, 0x7A, 0x00, 0x01};
    test::ElfFile elf;
    // The second segment has two addresses, 0x08001400 and 0x20000000. The image must use the
    // first, where the bytes are stored in flash; 0x20000000 would put them outside the region of
    // the code.
    elf.segments = {{1, 0x08001000, 0x08001000, code, 0}, {1, 0x08001400, 0x20000000, data, 0x200}};
    // S3 records carry 32-bit addresses, and the S7 record that closes the file holds the start
    // address 0x08001041. It adds no data and must leave no segment.
    const std::string srec = test::Srec(3, 0x08001000, code) + "\n" +
                             test::Srec(3, 0x08001400, data) + "\n" + test::Srec(7, 0x08001041, {}) + "\n";
    const std::string hex = Lines({Ela(0x0800), Data(0x1000, {0x00, 0x10, 0x00, 0x20, 0x41, 0x10, 0x00, 0x08}),
                                    Data(0x1400, {0xDA, 0x7A, 0x00, 0x01}), kEof});
    struct Loaded {
        std::uint32_t base, offset, size, checksum;
        Segments segments;
        std::vector<std::string> log;
    };
    std::vector<Loaded> loads;
    for (const auto& [name, content] : {std::pair{"app.elf", elf.Build()}, std::pair{"app.s37", srec},
                                        std::pair{"app.hex", hex}}) {
        SCOPED_TRACE(name);
        platform.log.clear();
        ASSERT_TRUE(LoadImageFile(context, platform, Put(name, content))) << ::testing::PrintToString(platform.log);
        EXPECT_EQ(platform.dialogCalls, 0);
        EXPECT_EQ(image()[0x1400], 0xDA);
        EXPECT_EQ(image()[0x1404], 0xFF); // the zero fill of .data's segment stays unprogrammed
        loads.push_back({context.imageBase, context.imageOffset, context.imageSize, context.imageChecksum,
                         context.segments.List(), platform.log});
    }
    // Size, checksum and log are compared with the last load, the HEX file; base, offset and
    // segments are compared with fixed values. The logs can be equal because the line for a loaded
    // image does not name the file.
    for (const Loaded& l : loads) {
        EXPECT_EQ(l.base, 0x08000000u);
        EXPECT_EQ(l.offset, 0x1000u);
        EXPECT_EQ(l.size, loads.back().size);
        EXPECT_EQ(l.checksum, loads.back().checksum);
        EXPECT_EQ(l.segments, (Segments{{0x1000, 8}, {0x1400, 4}}));
        EXPECT_EQ(l.log, loads.back().log);
    }
}

TEST_F(LoadImage, RefusedElfAndSrecordFilesNameTheirCause)
{
    test::ElfFile object;
    // ELF type 1 is a relocatable object file, whose sections have no final addresses yet.
    object.type = 1;
    const std::string cut = test::Srec(3, 0x08000000, {1, 2, 3}) + "\n";
    const std::pair<std::string, std::string> cases[] = {
        {"obj.elf", "The ELF file is an object file (relocatable), not an executable: link it first."},
        {"cut.srec", "line 1: the file ends without a termination record (S7, S8 or S9) or a record count (S5 or S6); it may have been cut short."},
        {"elf.hex", "The file is an ELF file, not an Intel HEX file; ELF files are read under the names .elf, .axf "
                    "and .out."},
    };
    for (const auto& [name, cause] : cases) {
        SCOPED_TRACE(name);
        platform.log.clear();
        // Only "cut.srec" gets the S-record text; the other two names get the same ELF bytes.
        // Their different causes show that the extension chooses the reader, and that the HEX
        // reader recognises an ELF file under the wrong name.
        const auto path = Put(name, name == "cut.srec" ? cut : object.Build());
        EXPECT_FALSE(LoadImageFile(context, platform, path));
        EXPECT_EQ(platform.log, (std::vector<std::string>{"Open " + path.string() + " fail.", cause}));
        EXPECT_TRUE(ImageIsBlank());
    }
}

} // namespace
} // namespace velm
