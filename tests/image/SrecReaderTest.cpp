// SPDX-License-Identifier: Apache-2.0
#include "ElfTestSupport.h"
#include "ImageTestSupport.h"

#include "image/ImageReader.h"
#include "image/ImageWriter.h"
#include "image/SrecReader.h"
#include "image/SrecWriter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>

namespace velm {
namespace {

using test::Srec;
using Segments = std::vector<ImageSegment>;
using Bytes = std::vector<std::uint8_t>;

// The size of the image buffer in these tests. The last offset that fits is 0x5FFFF, which the
// "beyond buffer" case relies on: it puts two bytes at 0x0805FFFF, so the second has no room. A
// test that changes this size has to change that case and its message too.
constexpr std::size_t kBuffer = 0x60000;

// Ends every line, the last one included. Unlike test::Lines it lets the caller choose the line
// end, so that LF files can be built as well; the HEX text further down names the other one in
// full.
std::string Lines(std::initializer_list<std::string> lines, const char* end = "\r\n")
{
    std::string text;
    for (const auto& l : lines)
        text += l + end;
    return text;
}

TEST(SrecReader, MixedRecordWidthsAndLongRecords)
{
    // 250 bytes is the most an S3 record can carry: the count byte covers 4 address bytes, the
    // data and the checksum, 4 + 250 + 1 = 0xFF.
    Bytes longData(250);
    std::iota(longData.begin(), longData.end(), std::uint8_t{0});
    const std::string text = Lines({
        Srec(0, 0, {'h', 'd', 'r'}),
        Srec(3, 0x08000000, {1, 2, 3, 4}),
        Srec(2, 0x000010, {5}), // a 24-bit address lies in the region at 0
    });
    std::vector<std::uint8_t> buffer(kBuffer, 0xFF);
    const ImageReadResult mixedRegions = SrecReader::ReadText(text, buffer);
    EXPECT_FALSE(mixedRegions.ok);
    EXPECT_EQ(mixedRegions.error,
              "line 3: Data at 0x00000010 lies outside the region at 0x08000000 the image is placed in.");

    // S1, S2 and S3 in one file, all in the low region; a 255-byte record.
    const std::string all = Lines({
                                      Srec(0, 0, {}),
                                      Srec(1, 0x1000, {0xA1, 0xA2}),
                                      Srec(2, 0x012000, longData),
                                      Srec(3, 0x00013000, {0xC3}),
                                      Srec(5, 3, {}),
                                      Srec(9, 0, {}),
                                  },
                                  "\n");
    // The refused read above may already have stored bytes, so the buffer is reset before it is
    // used again.
    std::fill(buffer.begin(), buffer.end(), 0xFF);
    const ImageReadResult read = SrecReader::ReadText(all, buffer);
    ASSERT_TRUE(read.ok) << read.error;
    EXPECT_EQ(read.base, 0u);
    EXPECT_EQ(read.segments.List(), (Segments{{0x1000, 2}, {0x12000, 250}, {0x13000, 1}}));
    // The size reaches one past the last byte, 0x13000 + 1, and so includes the gaps between the
    // segments.
    EXPECT_EQ(read.size, 0x13001u);
    EXPECT_EQ(Bytes(buffer.begin() + 0x12000, buffer.begin() + 0x12000 + 250), longData);
    EXPECT_EQ(buffer[0x13000], 0xC3);
    // Two characters for S and the type, then two digits for each of 256 bytes, the count byte and
    // the 255 it counts: 2 + 512 = 514.
    EXPECT_EQ(SrecReader::kMaxLineLength, Srec(3, 0, Bytes(250, 0)).size()); // count byte 0xFF
}

TEST(SrecReader, FlashImageWithCountsAndEachTermination)
{
    // 0: no termination record; the matching count ends the file.
    for (int end : {7, 8, 9, 0}) {
        SCOPED_TRACE(end);
        // S9 has a 16-bit address, so the start address is cut to 0x1000 for it. The blanks around
        // the termination record and the empty line after it must not matter. With end 0 the S6
        // count is the last record, and a count that matches is proof enough that the file is
        // whole.
        const std::string text = Lines({
            Srec(3, 0x08001000, {1, 2, 3}),
            Srec(3, 0x08001003, {4}),
            Srec(6, 2, {}),
            end == 0 ? "" : "   " + Srec(end, 0x08001000 & (end == 9 ? 0xFFFF : 0xFFFFFFFF), {}) + "  ",
            "",
        });
        std::vector<std::uint8_t> buffer(kBuffer, 0xFF);
        const ImageReadResult read = SrecReader::ReadText(text, buffer);
        ASSERT_TRUE(read.ok) << read.error;
        EXPECT_EQ(read.base, 0x08000000u);
        // Counted from the base, not from the first byte of data: the 0x1000 bytes in front are
        // part of the size though nothing fills them.
        EXPECT_EQ(read.size, 0x1004u);
        EXPECT_EQ(read.segments.List(), (Segments{{0x1000, 4}}));
        EXPECT_EQ(Bytes(buffer.begin() + 0x1000, buffer.begin() + 0x1004), (Bytes{1, 2, 3, 4}));
    }
}

TEST(SrecReader, RefusesBrokenFiles)
{
    // Its count byte is 0x07 for four address bytes, two data bytes and the checksum, 18
    // characters in all. Several cases below are made by cutting or changing this one record.
    const std::string data = Srec(3, 0x08000000, {1, 2});
    const std::string cutShort =
        "the file ends without a termination record (S7, S8 or S9) or a record count (S5 or S6); it may have been "
        "cut short.";
    std::string badSum = data;
    // Changes the last digit to one that is sure to differ, whatever the right checksum is.
    badSum.back() = badSum.back() == '0' ? '1' : '0';
    struct Case {
        const char* what;
        std::string text;
        std::string error;
    };
    const Case cases[] = {
        {"no end", Lines({data}), "line 1: " + cutShort},
        {"cut after the end of an earlier part", Lines({data, Srec(7, 0, {}), Srec(3, 0x08000010, {1})}),
         "line 3: " + cutShort},
        {"cut after a count", Lines({data, Srec(5, 1, {}), Srec(3, 0x08000010, {1})}),
         "line 3: " + cutShort},
        {"cut mid-line", Lines({data}) + data.substr(0, 9),
         "line 2: the file ends inside this record; it may have been cut short."},
        {"cut mid-line at a byte", Lines({data}) + data.substr(0, 10),
         "line 2: the file ends inside this record; it may have been cut short."},
        {"same address, other data",
         Lines({Srec(3, 0x08000000, {1, 2, 3}), Srec(3, 0x08000010, {7}), Srec(3, 0x08000001, {2, 9}),
                Srec(7, 0, {})}),
         "line 3: 0x09 for 0x08000002 differs from the 0x03 that line 1 gave it."},
        {"lines ended by CR alone", data + "\r" + Srec(7, 0, {}) + "\r",
         "line 1: a line ends in CR alone; lines must end in LF or CR LF."},
        {"many lines ended by CR alone", [&] {
             // The only LF is the very last character, so a reader that splits at LF sees one line
             // far beyond 514 characters. The message must still name the line ends and not the
             // length, which would mislead.
             std::string text;
             for (int i = 0; i < 100; ++i)
                 text += data + "\r";
             return text + Srec(7, 0, {}) + "\r\n";
         }(),
         "line 1: a line ends in CR alone; lines must end in LF or CR LF."},
        {"bad checksum", Lines({badSum, Srec(7, 0, {})}),
         "line 1: bad checksum 0x" + badSum.substr(badSum.size() - 2) + ", expected 0x" +
             data.substr(data.size() - 2) + "."},
        {"count too high", Lines({data.substr(0, 2) + "09" + data.substr(4), Srec(7, 0, {})}),
         "line 1: bad length: count byte 0x09, 0x07 bytes follow it."},
        {"no room for the address", Lines({"S30100", Srec(7, 0, {})}) /* count 1 */,
         "line 1: count byte 0x01 leaves no room for the S3 record's address and checksum."},
        {"S5 count wrong", Lines({data, Srec(5, 2, {}), Srec(7, 0, {})}),
         "line 2: the count record says 2 data records, but 1 came before it."},
        {"S6 read as an address", Lines({data, Srec(6, 0x080000, {}), Srec(7, 0, {})}),
         "line 2: the count record says 524288 data records, but 1 came before it."},
        {"S4", Lines({"S4030000FC", Srec(7, 0, {})}), "line 1: S4 is no defined record type."},
        {"HEX line", Lines({":00000001FF"}), "line 1: not an S-record: it starts with ':'."},
        {"no type", Lines({"S"}), "line 1: no record type after 'S'."},
        {"not hex", Lines({"S1030000FG"}), "line 1: 'G' is not a hex digit."},
        {"overlong", Lines({"S3" + std::string(514, '0')}), "line 1: longer than 514 characters."},
        {"beyond buffer", Lines({Srec(3, 0x0805FFFF, {1, 2}), Srec(7, 0, {})}),
         "line 1: Data at 0x0805FFFF lies beyond the 0x60000-byte image buffer."},
        {"wraps", Lines({Srec(3, 0xFFFFFFFF, {1, 2}), Srec(7, 0, {})}),
         "line 1: Data at 0xFFFFFFFF runs past the end of the 32-bit address space."},
        {"across a window", Lines({Srec(3, 0x1FFFFFFF, {1, 2}), Srec(7, 0, {})}),
         "line 1: Data at 0x20000000 lies outside the region at 0x1FFF0000 the image is placed in."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new buffer for each case, so bytes stored before one refusal cannot affect the next.
        std::vector<std::uint8_t> buffer(kBuffer, 0xFF);
        const ImageReadResult read = SrecReader::ReadText(c.text, buffer);
        EXPECT_FALSE(read.ok);
        EXPECT_EQ(read.error, c.error);
        // A refused file reports no segments even when its earlier lines were good, so a caller
        // cannot take part of an image for a whole one.
        EXPECT_TRUE(read.segments.Empty());
    }
    // Nothing at all is no data, not a file cut short.
    std::vector<std::uint8_t> buffer(kBuffer, 0xFF);
    // Without data records the missing termination record is no error, unlike in the "no end" case
    // above.
    const ImageReadResult empty = SrecReader::ReadText("\r\n\r\n", buffer);
    EXPECT_TRUE(empty.ok);
    EXPECT_TRUE(empty.segments.Empty());
}

TEST(SrecReader, BlanksAroundTheLongestRecordAndRepeatedBytesAreRead)
{
    std::vector<std::uint8_t> longest(250, 0x5A); // count byte 0xFF: 514 characters
    longest[0] = 1;
    const std::string text = Lines({" " + Srec(3, 0x08000000, longest) + "\t", Srec(3, 0x08000000, {1, 0x5A}),
                                    Srec(3, 0x08000100, {2}), Srec(7, 0, {})});
    std::vector<std::uint8_t> buffer(kBuffer, 0xFF);
    const ImageReadResult read = SrecReader::ReadText(text, buffer);
    ASSERT_TRUE(read.ok) << read.error;
    // The repeated bytes count once: the first segment stays at 250.
    EXPECT_EQ(read.segments.List(), (Segments{{0, 250}, {0x100, 1}}));
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 250), longest);
}

TEST(SrecWriter, WritesS3RecordsAndAnS7End)
{
    // One byte more than fits in a 32-byte record, so the last one, 0x80 + 32 = 0xA0, gets a
    // record of its own.
    Bytes bytes(33);
    std::iota(bytes.begin(), bytes.end(), std::uint8_t{0x80});
    const std::string text = SrecWriter::FormatImage(bytes, 0x0800FFF0);
    const std::string first = Srec(3, 0x0800FFF0, Bytes(bytes.begin(), bytes.begin() + 32));
    // The second record starts at 0x0800FFF0 + 0x20 = 0x08010010. S3 carries the full 32-bit
    // address, so crossing a 64 KiB boundary needs neither a split nor an extra record as in HEX.
    EXPECT_EQ(text, first + "\r\n" + Srec(3, 0x08010010, {0xA0}) + "\r\nS70500000000FA\r\n");
    // With no data only the termination record remains. Its address is 0, and its checksum is the
    // complement of the count byte: 0xFF - 0x05 = 0xFA.
    EXPECT_EQ(SrecWriter::FormatImage({}, 0x08000000), "S70500000000FA\r\n");

    std::vector<std::uint8_t> buffer(kBuffer, 0xFF);
    const ImageReadResult back = SrecReader::ReadText(text, buffer);
    ASSERT_TRUE(back.ok) << back.error;
    // The offset is taken from the region at 0x08000000, and the two records join into one
    // segment.
    EXPECT_EQ(back.segments.List(), (Segments{{0xFFF0, 33}}));
    EXPECT_EQ(Bytes(buffer.begin() + 0xFFF0, buffer.begin() + 0xFFF0 + 33), bytes);
}

TEST(SrecWriter, UploadNamesChooseTheFormat)
{
    test::TempDir dir;
    const Bytes bytes = {1, 2, 3};
    ImageWriter writer;
    // WriteImageFile picks the format from the extension in any case. All five give the same S3
    // and S7 records, also .s19 and .s28, so the extension does not choose the address width.
    for (const char* name : {"out.srec", "OUT.S19", "out.s28", "out.s37", "out.mot"}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(writer.WriteImageFile(dir / name, bytes, 0x08000000, 3)) << writer.Error();
        // The file is written under its lower-case name, and on a case-sensitive file system
        // OUT.S19 could not be opened as typed.
        std::string lower = name;
        std::transform(lower.begin(), lower.end(), lower.begin(), [](char c) { return static_cast<char>(std::tolower(c)); });
        EXPECT_EQ(test::ReadText(dir / lower), Srec(3, 0x08000000, bytes) + "\r\nS70500000000FA\r\n");
    }
    // The first byte would still fit at 0xFFFFFFFF, the second would not.
    EXPECT_FALSE(writer.WriteSrecTo(dir / "wrap.srec", bytes, 0xFFFFFFFF, 2));
    EXPECT_EQ(writer.Error(), "Cannot save 0x2 bytes from 0xFFFFFFFF: the range runs past 0xFFFFFFFF.");
}

// The content decides what a file is and the name only what was expected, so a mismatch gets a
// message with both and with the names that would work. That keeps a renamed file from failing
// with a puzzling error about its first line.
TEST(ImageFormats, AFileNamedAsAnotherFormatIsRefusedWithWhatItIs)
{
    test::TempDir dir;
    test::ElfFile elf;
    elf.segments = {{1, 0x08000000, 0x08000000, {1, 2, 3, 4}, 0}};
    const std::string elfFile = elf.Build();
    // All three formats carry the same four bytes at 0x08000000, so the cases that succeed can
    // share one set of checks.
    const std::string srec = Lines({Srec(3, 0x08000000, {1, 2, 3, 4}), Srec(7, 0, {})});
    const std::string hex = test::Lines({test::Ela(0x0800), test::Data(0, {1, 2, 3, 4}), test::kEof});
    struct Case {
        const char* name;
        std::string content;
        std::string error; // empty: read
    };
    // The cases fall into three groups: a name of one format with the content of another, names
    // that no format claims, and matching pairs with extensions in mixed case. The text under
    // app.out fits no known format, so its message can only say what is missing.
    const Case cases[] = {
        {"app.hex", elfFile,
         "The file is an ELF file, not an Intel HEX file; ELF files are read under the names .elf, .axf and .out."},
        {"app.HEX", srec,
         "The file is an S-record file, not an Intel HEX file; S-record files are read under the names .srec, .s19, "
         ".s28, .s37 and .mot."},
        {"app.elf", hex, "The file is an Intel HEX file, not an ELF file; Intel HEX files are read under the name .hex."},
        {"app.s19", elfFile,
         "The file is an ELF file, not an S-record file; ELF files are read under the names .elf, .axf and .out."},
        {"app.elf", srec,
         "The file is an S-record file, not an ELF file; S-record files are read under the names .srec, .s19, .s28, "
         ".s37 and .mot."},
        {"app.mot", hex,
         "The file is an Intel HEX file, not an S-record file; Intel HEX files are read under the name .hex."},
        {"app.out", "plain text", "Not an ELF file: it does not start with the ELF magic number."},
        // Under a name no format claims, records would read as no data at all.
        {"app.txt", srec,
         "The file is an S-record file, but its name ends in no image extension; S-record files are read under the "
         "names .srec, .s19, .s28, .s37 and .mot."},
        {"app", hex,
         "The file is an Intel HEX file, but its name ends in no image extension; Intel HEX files are read under the "
         "name .hex."},
        {"app.img", elfFile,
         "The file is an ELF file, but its name ends in no image extension; ELF files are read under the names .elf, "
         ".axf and .out."},
        {"app.Elf", elfFile, ""},
        {"app.AXF", elfFile, ""},
        {"app.SREC", srec, ""},
        {"app.s28", srec, ""},
        {"app.s37", srec, ""},
        {"app.hex", hex, ""},
    };
    for (const auto& c : cases) {
        // The error is part of the trace because names repeat: app.elf comes once with HEX and
        // once with S-record content.
        SCOPED_TRACE(std::string(c.name) + " " + c.error);
        test::WriteFile(dir / c.name, c.content);
        std::vector<std::uint8_t> buffer(kBuffer, 0xFF);
        const ImageReadResult read = ImageReader::Read(dir / c.name, buffer);
        // An empty expected error stands for success, so ok and the error text have to agree.
        EXPECT_EQ(read.ok, c.error.empty());
        EXPECT_EQ(read.error, c.error);
        if (read.ok) {
            EXPECT_EQ(read.base, 0x08000000u);
            EXPECT_EQ(read.segments.List(), (Segments{{0, 4}}));
            EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 4), (Bytes{1, 2, 3, 4}));
        }
    }
}

} // namespace
} // namespace velm
