// SPDX-License-Identifier: Apache-2.0
#include "ImageTestSupport.h"

#include "image/HexReader.h"
#include "image/ImageWriter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace velm {
namespace {

using test::Data;
using test::Ela;
using test::kEof;
using test::Lines;
using test::Record;

// Feeds Intel HEX text to HexReader::ReadText and pins down the base, size, segments and buffer
// contents it yields, or the exact message it refuses with. Most tests are tables: a ReadCase
// describes an accepted text and a RefuseCase a refused one, and the matching Check overload reads
// the text and compares the outcome. Both go through Read, which refills the fixture's one buffer
// with 0xFF first, so cases do not depend on their order. Expected positions are indexes into that
// buffer, not device addresses.
constexpr std::size_t kBuffer = 0x60000;

// Extended segment address record, high byte first. The reader multiplies the value by 16, so
// 0x1000 moves the following data up by 0x10000.
std::string Esa(std::uint16_t segment)
{
    return Record(0x02, 0, {static_cast<std::uint8_t>(segment >> 8), static_cast<std::uint8_t>(segment)});
}

// Bytes expected from a given buffer index on. The index is the address less the image base:
// 0x08001000 with base 0x08000000 is index 0x1000.
struct Placed {
    std::size_t index;
    std::vector<std::uint8_t> bytes;
};

using Segments = std::vector<ImageSegment>;

// A text that must be accepted. The size is not always the end of the last segment: it counts from
// the lowest extended address, while the segments count from the base.
struct ReadCase {
    const char* name;
    std::string text;
    std::uint32_t base;
    std::uint32_t size;
    std::vector<Placed> placed; // every other byte stays 0xFF
    Segments segments;
};

// A text that must be refused. The error is compared as a whole, so line numbers, addresses and
// punctuation are part of what the reader promises.
struct RefuseCase {
    const char* name;
    std::string text;
    std::string error;
};

class HexReading : public ::testing::Test {
protected:
    std::unique_ptr<std::vector<std::uint8_t>> buffer = std::make_unique<std::vector<std::uint8_t>>(kBuffer, 0xFF);

    // Without the refill, bytes left by an earlier case could hide a record that was never stored,
    // or show up as a stray write.
    ImageReadResult Read(std::string_view text)
    {
        std::fill(buffer->begin(), buffer->end(), 0xFF);
        return HexReader::ReadText(text, *buffer);
    }

    // The ASSERT on read.ok leaves only this function, so after a refused text the caller's loop
    // still goes on to the next case.
    void Check(const ReadCase& c)
    {
        SCOPED_TRACE(c.name);
        const ImageReadResult read = Read(c.text);
        ASSERT_TRUE(read.ok) << read.error;
        EXPECT_EQ(read.error, "");
        EXPECT_EQ(read.base, c.base) << std::hex << read.base;
        EXPECT_EQ(read.size, c.size) << std::hex << read.size;
        EXPECT_EQ(read.segments.List(), c.segments);
        // The comparison spans the entire buffer, so a byte written outside the expected places
        // fails the case as surely as a missing one.
        std::vector<std::uint8_t> expected(kBuffer, 0xFF);
        for (const auto& p : c.placed)
            std::copy(p.bytes.begin(), p.bytes.end(), expected.begin() + static_cast<std::ptrdiff_t>(p.index));
        // Finding the first mismatch keeps a failure down to one index instead of a dump of
        // 0x60000 bytes.
        const auto diff = std::mismatch(expected.begin(), expected.end(), buffer->begin());
        EXPECT_TRUE(diff.first == expected.end())
            << "first difference at index 0x" << std::hex << (diff.first - expected.begin());
    }

    // A refused read must report no segments, even when good records came before the bad line. The
    // buffer is not compared here, because those records may already have been stored.
    void Check(const RefuseCase& c)
    {
        SCOPED_TRACE(c.name);
        const ImageReadResult read = Read(c.text);
        EXPECT_FALSE(read.ok);
        EXPECT_EQ(read.error, c.error);
        EXPECT_TRUE(read.segments.Empty());
    }
};

TEST_F(HexReading, PlacesRecordsAsTheLoaderDoes)
{
    // Flash addresses share a 16 MiB region, so 0x08020010 lands at index 0x20010 of base
    // 0x08000000. Its size is still 0x11, counted from the extended address 0x08020000. In the row
    // with two extended addresses the later, lower one sets the start of the count: 0x08010000 + 1
    // - 0x08000000 = 0x10001. System memory is placed by the low 16 bits alone: 0x1FFF3000 lands
    // at index 0x3000 with base 0x1FFF0000.
    const ReadCase cases[] = {
        {"export from flash base", Lines({Ela(0x0800), Data(0x0000, {1, 2, 3, 4}), kEof}), 0x08000000, 4,
         {{0, {1, 2, 3, 4}}}, {{0, 4}}},
        {"size counts from the extended address", Lines({Ela(0x0800), Data(0x1000, {0xAA, 0xBB}), kEof}), 0x08000000,
         0x1002, {{0x1000, {0xAA, 0xBB}}}, {{0x1000, 2}}},
        {"no extended address", Lines({Data(0x0100, {9, 8}), kEof}), 0, 0x102, {{0x100, {9, 8}}}, {{0x100, 2}}},
        {"records after end of file still count", Lines({Ela(0x0800), Data(0, {1}), kEof, Data(0x10, {2})}),
         0x08000000, 0x11, {{0, {1}}, {0x10, {2}}}, {{0, 1}, {0x10, 1}}},
        {"16 MiB base from the lowest extended address",
         Lines({Ela(0x0801), Data(0x0000, {5}), Ela(0x0800), Data(0xFFFF, {6}), kEof}), 0x08000000, 0x10001,
         {{0xFFFF, {6}}, {0x10000, {5}}}, {{0xFFFF, 2}}},
        {"size counts from the lowest extended address, not the first byte",
         Lines({Ela(0x0802), Data(0x0010, {7}), kEof}), 0x08000000, 0x11, {{0x20010, {7}}}, {{0x20010, 1}}},
        {"system memory placed by 16-bit address", Lines({Ela(0x1FFF), Data(0x3000, {0xAA, 0x55}), kEof}),
         0x1FFF0000, 0x3002, {{0x3000, {0xAA, 0x55}}}, {{0x3000, 2}}},
        {"extended address record ignores bytes beyond its address",
         Lines({Record(0x04, 0, {0x08, 0x00, 0x12, 0x34}), Data(0, {1}), kEof}), 0x08000000, 1, {{0, {1}}}, {{0, 1}}},
        {"start addresses and unknown types are passed over",
         Lines({Record(0x03, 0, {0, 0, 0, 0}), Ela(0x0800), Record(0x05, 0, {0x08, 0, 0, 0xC1}),
                Record(0x07, 0x0010, {0x55}), Data(0, {3}), kEof}),
         0x08000000, 1, {{0, {3}}}, {{0, 1}}},
        {"a zero extended address is forgotten by a later one",
         Lines({Ela(0x0000), Ela(0x0800), Data(0x0020, {4}), kEof}), 0x08000000, 0x21, {{0x20, {4}}}, {{0x20, 1}}},
        {"data ending at the buffer's last byte", Lines({Ela(0x0805), Data(0xFFFC, {1, 2, 3, 4}), kEof}), 0x08000000,
         0x10000, {{0x5FFFC, {1, 2, 3, 4}}}, {{0x5FFFC, 4}}},
    };
    for (const auto& c : cases)
        Check(c);
}

TEST_F(HexReading, SegmentsAreTheBytesOfDataRecords)
{
    // Segments follow the records, not the byte values. The row with explicit 0xFF bytes places
    // nothing, since the refilled buffer looks the same either way, and only the segment {0x40, 2}
    // shows that they were read. In the first row the byte at 2 joins the two at 0 into {0, 3}
    // although another record stands between them. An empty record at 9 leaves the size at 8 + 1 =
    // 9.
    const ReadCase cases[] = {
        {"gaps stay out, touching records join",
         Lines({Ela(0x0800), Data(0x0000, {1, 2}), Data(0x0010, {3}), Data(0x0002, {4}), kEof}), 0x08000000, 0x11,
         {{0, {1, 2, 4}}, {0x10, {3}}}, {{0, 3}, {0x10, 1}}},
        {"overlapping records with the same bytes: one segment",
         Lines({Ela(0x0800), Data(0x0100, {1, 2, 3, 4}), Data(0x0102, {3, 4, 9, 9}), kEof}), 0x08000000, 0x106,
         {{0x100, {1, 2, 3, 4, 9, 9}}}, {{0x100, 6}}},
        {"records out of order", Lines({Ela(0x0800), Data(0x0200, {2}), Data(0x0000, {1}), Data(0x0100, {3}), kEof}),
         0x08000000, 0x201, {{0, {1}}, {0x100, {3}}, {0x200, {2}}}, {{0, 1}, {0x100, 1}, {0x200, 1}}},
        {"explicit 0xFF bytes are defined", Lines({Ela(0x0800), Data(0x0040, {0xFF, 0xFF}), kEof}), 0x08000000,
         0x42, {}, {{0x40, 2}}},
        {"zero-length data records define nothing",
         Lines({Ela(0x0800), Data(0x0000, {}), Data(0x0008, {5}), Data(0x0009, {}), kEof}), 0x08000000, 9,
         {{8, {5}}}, {{8, 1}}},
    };
    for (const auto& c : cases)
        Check(c);
}

TEST_F(HexReading, ExtendedSegmentAddressesPlaceDataAtSegmentTimes16)
{
    // The sums are plain 32-bit ones: segment 0x0001 gives 0x10, and 0x10 + 0xFFFF = 0x1000F, so
    // the record's second byte goes to 0x10010 instead of wrapping to the start of the segment. An
    // extended segment and an extended linear address replace each other; they do not add up.
    const ReadCase cases[] = {
        {"segment alone: an address-less image", Lines({Esa(0x1000), Data(0x0010, {1, 2}), kEof}), 0, 0x10012,
         {{0x10010, {1, 2}}}, {{0x10010, 2}}},
        {"a record runs on past the segment's 64 KiB",
         Lines({Esa(0x0001), Data(0xFFFF, {1, 2}), kEof}), 0, 0x10011, {{0x1000F, {1, 2}}}, {{0x1000F, 2}}},
        {"an extended linear address resets the segment",
         Lines({Esa(0x1000), Ela(0x0800), Data(0x0010, {7}), kEof}), 0x08000000, 0x11, {{0x10, {7}}}, {{0x10, 1}}},
        {"a segment resets the extended linear address",
         Lines({Ela(0x0000), Data(0x0000, {1}), Esa(0x0200), Data(0x0000, {2}), kEof}), 0, 0x2001,
         {{0, {1}}, {0x2000, {2}}}, {{0, 1}, {0x2000, 1}}},
    };
    for (const auto& c : cases)
        Check(c);

    // Segment 0x0100 replaces the flash address, so its data falls at 0x1000, outside the flash
    // region. Segment 0xFFFF reaches 0xFFFF0 + 0xFFF0 = 0x10FFE0, past the buffer. The region
    // message names no line, while the other two do.
    const RefuseCase refused[] = {
        {"a segment after flash data leaves the 16 MiB region",
         Lines({Ela(0x0800), Data(0, {1}), Esa(0x0100), Data(0, {2}), kEof}),
         "Data at 0x00001000 lies outside the region at 0x08000000 the image is placed in."},
        {"segment data beyond the buffer", Lines({Esa(0xFFFF), Data(0xFFF0, {1}), kEof}),
         "line 2: data at 0x0010FFE0 lies beyond the 0x60000-byte image buffer."},
        {"segment record without its segment", Lines({":00000002FE"}),
         "line 1: the extended segment address record holds no address."},
    };
    for (const auto& c : refused)
        Check(c);
}

TEST_F(HexReading, ReadsOddlyWrittenLinesAlike)
{
    const std::string e = Ela(0x0800);
    const std::string d = Data(0x0000, {1, 2, 3, 4});
    const std::vector<Placed> placed = {{0, {1, 2, 3, 4}}};
    const Segments segments = {{0, 4}};
    // Each text is a rewriting of the same image, and the expected result stays the same but for
    // the data of the lower-case row. Colons are skipped wherever they stand, whereas blanks are
    // dropped only around a record; one inside it is refused in RefusesBadLinesNamingLineAndCause.
    // Vertical tabs and form feeds count as blanks too.
    const ReadCase cases[] = {
        {"LF line ends", e + "\n" + d + "\n" + kEof + "\n", 0x08000000, 4, placed, segments},
        {"no line end at the end", e + "\r\n" + d + "\r\n" + kEof, 0x08000000, 4, placed, segments},
        {"without colons", e.substr(1) + "\n" + d.substr(1) + "\n" + kEof.substr(1) + "\n", 0x08000000, 4, placed, segments},
        {"colons inside", ":02:0000040800F2\n:0400000001:020304F2:\n:00:000001FF\n", 0x08000000, 4, placed, segments},
        {"lower-case digits", ":020000040800f2\n:04000000010a0b0cda\n:00000001ff\n", 0x08000000, 4, {{0, {1, 0x0A, 0x0B, 0x0C}}},
         segments},
        {"surrounding blanks", "  \t" + e + " \r\n\v" + d + "\f \t\r\n " + kEof + "\t\r\n", 0x08000000, 4, placed, segments},
        {"blank lines and lone colons", "\r\n" + e + "\n\n   \n:\n" + d + "\n" + kEof + "\n \t:\r\n", 0x08000000, 4, placed,
         segments},
    };
    for (const auto& c : cases)
        Check(c);
}

TEST_F(HexReading, RefusesBadLinesNamingLineAndCause)
{
    const std::string e = Ela(0x0800);
    // The expected checksum makes the record sum to zero modulo 256: 04 + 01 + 02 + 03 + 04 =
    // 0x0E, hence 0xF2. Length is judged before the checksum, and the last byte is taken as the
    // checksum even when it was meant as data, so 0400000001020304 counts three data bytes. Prose
    // fails at its first character that is no hex digit, which is why "End" stops at 'n'. In the
    // last row the 0x1FFF address carries no data itself, yet it narrows the region so that
    // 0x08010000 no longer fits.
    const RefuseCase cases[] = {
        {"wrong checksum", Lines({e, ":0400000001020304F3", kEof}), "line 2: bad checksum 0xF3, expected 0xF2."},
        {"fewer bytes than the length byte says", Lines({e, ":10000000010203E9", kEof}),
         "line 2: bad length: length byte 0x10, data byte count 0x03."},
        {"more bytes than the length byte says", Lines({e, ":01000000AABB9A", kEof}),
         "line 2: bad length: length byte 0x01, data byte count 0x02."},
        {"record without checksum", Lines({":0400000001020304"}),
         "line 1: bad length: length byte 0x04, data byte count 0x03."},
        {"header only", Lines({e, ":0000"}), "line 2: too short for a record."},
        {"odd number of digits", Lines({e, ":00000001FF0"}), "line 2: odd number of hex digits."},
        {"a single stray digit", Lines({e, "F", kEof}), "line 2: odd number of hex digits."},
        {"a letter that is no digit", Lines({e, ":0100000G01FE"}), "line 2: 'G' is not a hex digit."},
        {"a blank inside the record", Lines({e, ":01000000 1FE"}), "line 2: ' ' is not a hex digit."},
        {"a sign", Lines({e, ":01000000-100"}), "line 2: '-' is not a hex digit."},
        {"a control character", Lines({e, ":01000000\x01" "1FE"}), "line 2: byte 0x01 is not a hex digit."},
        {"a byte above ASCII", Lines({e, ":0100000001\xC3\xA9"}), "line 2: byte 0xC3 is not a hex digit."},
        {"prose after the records", Lines({e, Data(0, {1}), "End of image."}), "line 3: 'n' is not a hex digit."},
        {"prose before the records", Lines({"Firmware 1.2", e, Data(0, {1})}), "line 1: 'i' is not a hex digit."},
        {"extended address without address bytes", Lines({":00000004FC", Data(0, {1})}),
         "line 1: the extended address record holds no address."},
        {"data beyond the buffer", Lines({Ela(0x0806), Data(0x0000, {1}), kEof}),
         "line 2: data at 0x08060000 lies beyond the 0x60000-byte image buffer."},
        {"data running over the buffer's end", Lines({Ela(0x0805), Data(0xFFFE, {1, 2, 3}), kEof}),
         "line 2: data at 0x0805FFFE lies beyond the 0x60000-byte image buffer."},
        {"data past 4 GiB", Lines({Ela(0xFFFF), Data(0xFFFE, {1, 2, 3}), kEof}),
         "line 2: data at 0xFFFFFFFE runs past the end of the 32-bit address space."},
        {"flash mixed with system memory", Lines({e, Data(0, {1}), Ela(0x1FFF), Data(0xF800, {2}), kEof}),
         "Data at 0x1FFFF800 lies outside the region at 0x08000000 the image is placed in."},
        {"lines ended by CR alone", Ela(0x0800) + "\r" + Data(0, {1}) + "\r" + kEof + "\r",
         "line 1: a line ends in CR alone; lines must end in LF or CR LF."},
        {"overlapping records with different bytes",
         Lines({Ela(0x0800), Data(0x0100, {1, 2, 3, 4}), Data(0x0200, {7}), Data(0x0102, {3, 9}), kEof}),
         "line 4: 0x09 for 0x08000103 differs from the 0x04 that line 2 gave it."},
        {"system memory first, then flash", Lines({Ela(0x1FFF), Data(0, {1}), e, Data(0, {2}), kEof}),
         "Data at 0x1FFF0000 lies outside the region at 0x08000000 the image is placed in."},
        {"data before the first extended address", Lines({Data(0x0000, {1}), e, Data(0, {2}), kEof}),
         "Data at 0x00000000 lies outside the region at 0x08000000 the image is placed in."},
        {"two 64 KiB segments under the 16-bit placement",
         Lines({Ela(0x1FFF), Data(0x0000, {1}), Ela(0x1FFE), Data(0x8000, {2}), kEof}),
         "Data at 0x1FFF0000 lies outside the region at 0x1FFE0000 the image is placed in."},
        {"flash segment after the 16-bit placement began",
         Lines({e, Data(0, {1}), Ela(0x1FFF), Ela(0x0801), Data(0, {2}), kEof}),
         "Data at 0x08010000 lies outside the region at 0x08000000 the image is placed in."},
    };
    for (const auto& c : cases)
        Check(c);
}

TEST_F(HexReading, LinesAreBoundedByTheLongestRecord)
{
    // 255 data bytes: a colon and 520 digits, the longest line there can be.
    const std::vector<std::uint8_t> full(255, 0xA5);
    // Length 0xFF, address 0 and type 0, the header of a full data record.
    std::vector<std::uint8_t> record = {0xFF, 0x00, 0x00, 0x00};
    record.insert(record.end(), full.begin(), full.end());
    // Holds the checksum's place. Header and data sum to 0x5A in the low byte, so a zero here
    // would be wrong: the read below succeeds only if the formatted record ends in A6.
    record.push_back(0);
    std::string longest;
    ASSERT_TRUE(ImageWriter::FormatHexRecord(longest, record, record.size() - 1));
    longest.resize(longest.size() - 2); // without CR LF
    // Ties the reader's limit to the format: 1 + 2 * (4 + 255 + 1) = 521 characters, line end not
    // counted.
    ASSERT_EQ(longest.size(), HexReader::kMaxLineLength);
    Check(ReadCase{"longest record, CR LF", Lines({Ela(0x0800), longest, kEof}), 0x08000000, 255, {{0, full}},
                   {{0, 255}}});

    // Blanks count towards the limit although they are otherwise ignored, so one trailing blank
    // makes 522 and is refused. The last row also lacks an end-of-file record, but its length is
    // reported first.
    const RefuseCase cases[] = {
        {"longest record and a blank", Lines({Ela(0x0800), longest + " ", kEof}),
         "line 2: longer than 521 characters."},
        {"a megabyte on one line", Lines({Ela(0x0800), std::string(1 << 20, '0'), kEof}),
         "line 2: longer than 521 characters."},
        {"a megabyte of blanks", Lines({Ela(0x0800), std::string(1 << 20, ' '), kEof}),
         "line 2: longer than 521 characters."},
        {"a long last line without line end", Ela(0x0800) + "\n" + std::string(600, 'F'),
         "line 2: longer than 521 characters."},
    };
    for (const auto& c : cases)
        Check(c);
}

TEST_F(HexReading, TextWithoutRecordsHoldsNoData)
{
    // A text in which no record is found is accepted as empty, with no end-of-file record required
    // and no limit on its line length; the 5000-character line would be refused beside real
    // records. An extended address alone already sets the base, while the size stays 0.
    const ReadCase cases[] = {
        {"an empty file", "", 0, 0, {}, {}},
        {"blank lines only", "\r\n  \n\t\n", 0, 0, {}, {}},
        {"prose", "These are the release notes.\nNothing here is a record.\n", 0, 0, {}, {}},
        {"a long line of prose", std::string(5000, 'x') + "\n", 0, 0, {}, {}},
        {"end-of-file record only", Lines({kEof}), 0, 0, {}, {}},
        {"extended address only", Lines({Ela(0x0800), kEof}), 0x08000000, 0, {}, {}},
        {"zero-length data record", Lines({Ela(0x0800), Data(0x0000, {}), kEof}), 0x08000000, 0, {}, {}},
        {"system memory address only", Lines({Ela(0x1FFF), kEof}), 0x1FFF0000, 0, {}, {}},
    };
    for (const auto& c : cases)
        Check(c);
}

// What an interrupted copy leaves: the records up to some point and no
// end-of-file record. The cause names the line the file ends at.
TEST_F(HexReading, AFileWithoutAnEndOfFileRecordIsCutShort)
{
    const std::string head = Lines({Ela(0x0800), Data(0, {1, 2, 3, 4})});
    const std::string next = Data(4, {5, 6, 7, 8});
    const auto cut = [](int line) {
        return fmt::format("line {}: the file ends without an end-of-file record; it may have been cut short.", line);
    };
    // An unfinished last line is reported as a cut, not by its form. Twelve characters of the next
    // record leave 11 digits, which would otherwise be an odd digit count, and a lone CR at the
    // very end is not taken for a bad line end. Blank lines still count in the line number. The
    // last row has its full length, so nothing is lacking and the checksum is to blame: 04 + 04 +
    // 05 + 06 + 07 + 08 = 0x22 calls for 0xDE.
    const RefuseCase cases[] = {
        {"cut at a line boundary", head, cut(2)},
        {"cut after the colon", head + ":", cut(3)},
        {"cut inside the length byte", head + ":0", cut(3)},
        {"cut inside the data", head + next.substr(0, 12), cut(3)},
        {"cut before the checksum", head + next.substr(0, next.size() - 2), cut(3)},
        {"cut between CR and LF", head + next + "\r", cut(3)},
        {"cut inside the end-of-file record", head + next + "\r\n:00000001", cut(4)},
        {"no end-of-file record at all", Lines({Ela(0x0800), Data(0, {1}), Data(0x10, {2})}), cut(3)},
        {"blank lines after the last record", Lines({Ela(0x0800), Data(0, {1}), "", ""}), cut(4)},
        // A last line that a cut cannot have made keeps its own cause.
        {"a last line with a wrong checksum", head + next.substr(0, next.size() - 2) + "00",
         "line 3: bad checksum 0x00, expected 0xDE."},
    };
    for (const auto& c : cases)
        Check(c);

    // The end-of-file record counts even where the text stops right after it, and it need not be
    // the last record.
    Check(ReadCase{"end-of-file record without a line end", head + kEof, 0x08000000, 4, {{0, {1, 2, 3, 4}}},
                   {{0, 4}}});
    Check(ReadCase{"records after the end-of-file record, and another one",
                   Lines({Ela(0x0800), Data(0, {1}), kEof, Data(0x10, {2}), kEof}), 0x08000000, 0x11,
                   {{0, {1}}, {0x10, {2}}}, {{0, 1}, {0x10, 1}}});
}

TEST_F(HexReading, RecordsBeforeABadLineStayInTheBuffer)
{
    // The third line fails on its checksum: 01 + 20 + 43 = 0x64 calls for 0x9C, not 0xFF. The 0x42
    // stored before it stays, so a caller must not take the buffer for unchanged after a refusal.
    const ImageReadResult read = Read(Lines({Ela(0x0800), Data(0x10, {0x42}), ":0100200043FF"}));
    EXPECT_FALSE(read.ok);
    EXPECT_EQ((*buffer)[0x10], 0x42);
}

} // namespace
} // namespace velm
