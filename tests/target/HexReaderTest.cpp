/*
 * Checks how ImageFile turns Intel HEX text into a memory image: the base it settles on, the size
 * it reports and the index each byte lands at. Tables of cases run through one shared check, which
 * compares the whole buffer with an expected copy, so a stray write shows as well as a missing
 * one. Refused texts in the tables are judged by the return value and the cause message. Further
 * tests read a large padded file from disk and from memory, which must agree, and compare one file
 * read and one file written with stored fixtures.
 */
#include "ImageTestSupport.h"

#include "target/ImageFile.h"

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

// The refusal messages below quote this size as 0x60000, and the case for the last byte ends
// exactly there (0x5FFFC + 4), so a new size means new cases too.
constexpr std::size_t kBuffer = 0x60000;

// The index counts from the start of the buffer, not from address 0: with base 0x08000000, a byte
// at 0x08001000 has index 0x1000.
struct Placed {
    std::size_t index;
    std::vector<std::uint8_t> bytes;
};

// For a refused text, base, size and placed are not compared, so those cases simply hold zeros and
// an empty list.
struct ReadCase {
    const char* name;
    std::string text;
    bool ok;
    std::uint32_t base;
    std::uint32_t size;
    std::vector<Placed> placed; // every other byte stays 0xFF
    std::string error;          // the cause line; empty when there is none
};

// The buffer is shared by the cases of one test, so Check wipes it before each read; a test that
// calls ImageFile directly starts with the 0xFF fill made here.
class HexReader : public ::testing::Test {
protected:
    std::unique_ptr<std::vector<std::uint8_t>> buffer = std::make_unique<std::vector<std::uint8_t>>(kBuffer, 0xFF);

    // A failed ASSERT returns from Check alone, so the caller's loop still runs the remaining
    // cases; the trace names the case that failed.
    void Check(const ReadCase& c)
    {
        SCOPED_TRACE(c.name);
        std::fill(buffer->begin(), buffer->end(), 0xFF);
        ImageFile file;
        std::uint32_t base = 0;
        std::uint32_t size = 0;
        ASSERT_EQ(file.ReadHexText(c.text, *buffer, base, size), c.ok);
        // Compared for accepted texts as well, where the cause has to be empty. A wrong checksum
        // is refused with an empty cause too.
        EXPECT_EQ(file.error, c.error);
        if (!c.ok)
            return;
        EXPECT_EQ(base, c.base) << std::hex << base;
        EXPECT_EQ(size, c.size) << std::hex << size;
        // Starting from 0xFF everywhere makes the comparison cover the gaps between records, not
        // just the bytes listed in the case.
        std::vector<std::uint8_t> expected(kBuffer, 0xFF);
        for (const auto& p : c.placed)
            std::copy(p.bytes.begin(), p.bytes.end(), expected.begin() + static_cast<std::ptrdiff_t>(p.index));
        // Looking for the first difference keeps a failure readable: it prints one index instead
        // of two buffers of 393216 bytes.
        const auto diff = std::mismatch(expected.begin(), expected.end(), buffer->begin());
        EXPECT_TRUE(diff.first == expected.end())
            << "first difference at index 0x" << std::hex << (diff.first - expected.begin());
    }
};

// Base and size start from different points. For flash the base is rounded down to 16 MiB, while
// the size runs from the lowest extended address to the end of the data. With extended address
// 0x0802 and one byte at offset 0x0010, the base is 0x08000000 and the index 0x20010, yet the size
// is 0x10 + 1 = 0x11.
TEST_F(HexReader, PlacesRecordsAsTheLoaderDoes)
{
    // Order of records must not matter: 0x0801 before 0x0800 still puts the bytes at 0x10000 and
    // 0xFFFF, with size 0x10001. System memory at 0x1FFF0000 is its own base, and the index there
    // is the record's 16-bit address, 0x3000. An extended address of zero gives way to a later one
    // instead of counting as the lowest.
    const ReadCase cases[] = {
        {"export from flash base", Lines({Ela(0x0800), Data(0x0000, {1, 2, 3, 4}), kEof}), true, 0x08000000, 4,
         {{0, {1, 2, 3, 4}}}, ""},
        {"size counts from the extended address", Lines({Ela(0x0800), Data(0x1000, {0xAA, 0xBB}), kEof}), true,
         0x08000000, 0x1002, {{0x1000, {0xAA, 0xBB}}}, ""},
        {"no extended address", Lines({Data(0x0100, {9, 8}), kEof}), true, 0, 0x102, {{0x100, {9, 8}}}, ""},
        {"records after end of file still count", Lines({Ela(0x0800), Data(0, {1}), kEof, Data(0x10, {2})}), true,
         0x08000000, 0x11, {{0, {1}}, {0x10, {2}}}, ""},
        {"16 MiB base from the lowest extended address",
         Lines({Ela(0x0801), Data(0x0000, {5}), Ela(0x0800), Data(0xFFFF, {6}), kEof}), true, 0x08000000, 0x10001,
         {{0xFFFF, {6}}, {0x10000, {5}}}, ""},
        {"size counts from the lowest extended address, not the first byte",
         Lines({Ela(0x0802), Data(0x0010, {7}), kEof}), true, 0x08000000, 0x11, {{0x20010, {7}}}, ""},
        {"system memory placed by 16-bit address", Lines({Ela(0x1FFF), Data(0x3000, {0xAA, 0x55}), kEof}), true,
         0x1FFF0000, 0x3002, {{0x3000, {0xAA, 0x55}}}, ""},
        {"extended address record ignores its length byte",
         Lines({Record(0x04, 0, {0x08, 0x00, 0x12, 0x34}), Data(0, {1}), kEof}), true, 0x08000000, 1, {{0, {1}}}, ""},
        {"other record types are passed over",
         Lines({Record(0x02, 0, {0x10, 0x00}), Record(0x03, 0, {0, 0, 0, 0}), Ela(0x0800),
                Record(0x05, 0, {0x08, 0, 0, 0xC1}), Data(0, {3}), kEof}),
         true, 0x08000000, 1, {{0, {3}}}, ""},
        {"a zero extended address is forgotten by a later one",
         Lines({Ela(0x0000), Ela(0x0800), Data(0x0020, {4}), kEof}), true, 0x08000000, 0x21, {{0x20, {4}}}, ""},
        {"data ending at the buffer's last byte", Lines({Ela(0x0805), Data(0xFFFC, {1, 2, 3, 4}), kEof}), true,
         0x08000000, 0x10000, {{0x5FFFC, {1, 2, 3, 4}}}, ""},
        {"an empty file", "", true, 0, 0, {}, ""},
    };
    for (const auto& c : cases)
        Check(c);
}

// Each case spells the same two records differently and must give the same four bytes. Many of the
// texts have no end-of-file record, so reading must not depend on one. A line with a single
// character holds no complete pair of digits and is passed over.
TEST_F(HexReader, ReadsOddlyWrittenLinesAlike)
{
    const std::string e = Ela(0x0800);
    const std::string d = Data(0x0000, {1, 2, 3, 4});
    const std::vector<Placed> placed = {{0, {1, 2, 3, 4}}};
    const ReadCase cases[] = {
        {"LF line ends", e + "\n" + d + "\n" + kEof + "\n", true, 0x08000000, 4, placed, ""},
        {"no line end at the end", e + "\r\n" + d, true, 0x08000000, 4, placed, ""},
        {"without colons", e.substr(1) + "\n" + d.substr(1) + "\n", true, 0x08000000, 4, placed, ""},
        {"colons inside", ":02:0000040800F2\n:0400000001:020304F2:\n", true, 0x08000000, 4, placed, ""},
        {"surrounding blanks", "  \t" + e + " \r\n\v" + d + "\f \t\r\n", true, 0x08000000, 4, placed, ""},
        {"blank lines and lone colons", "\r\n" + e + "\n\n   \n:\n" + d + "\n \t:\r\n", true, 0x08000000, 4, placed,
         ""},
        {"a single stray character", e + "\nF\n" + d + "\n", true, 0x08000000, 4, placed, ""},
    };
    for (const auto& c : cases)
        Check(c);
}

// Causes tied to one record name its line. The region messages name an address instead, since a
// later record can be what puts earlier data outside: data at 0 is refused once 0x0800 sets the
// base to 0x08000000.
TEST_F(HexReader, RefusesWhatItCannotPlaceExactly)
{
    // An extended address of 0x1FFF switches to the 16-bit placement even when no data follows it,
    // and that placement holds a single 64 KiB segment. So 0x1FFE and 0x1FFF cannot be combined,
    // nor can 0x0801 follow. Three bytes at 0xFFFFFFFE would end beyond 32 bits, which has a
    // message of its own.
    const ReadCase cases[] = {
        {"wrong checksum", Lines({Ela(0x0800), ":0400000001020304F3", kEof}), false, 0, 0, {}, ""},
        {"record shorter than its length byte", Lines({Ela(0x0800), ":10000000010203E9", kEof}), false, 0, 0, {},
         "Line 2: the record is shorter than its length byte says."},
        {"record without checksum", Lines({":0400000001020304"}), false, 0, 0, {},
         "Line 1: the record is shorter than its length byte says."},
        {"header only", Lines({Ela(0x0800), ":0000"}), false, 0, 0, {},
         "Line 2: the record is shorter than its length byte says."},
        {"extended address without address bytes", Lines({":00000004FC", Data(0, {1})}), false, 0, 0, {},
         "Line 1: the extended address record holds no address."},
        {"data beyond the buffer", Lines({Ela(0x0806), Data(0x0000, {1}), kEof}), false, 0, 0, {},
         "Line 2: data at 0x08060000 lies beyond the 0x60000-byte image buffer."},
        {"data running over the buffer's end", Lines({Ela(0x0805), Data(0xFFFE, {1, 2, 3}), kEof}), false, 0, 0, {},
         "Line 2: data at 0x0805FFFE lies beyond the 0x60000-byte image buffer."},
        {"data past 4 GiB", Lines({Ela(0xFFFF), Data(0xFFFE, {1, 2, 3}), kEof}), false, 0, 0, {},
         "Line 2: data at 0xFFFFFFFE runs past the end of the 32-bit address space."},
        {"flash mixed with system memory", Lines({Ela(0x0800), Data(0, {1}), Ela(0x1FFF), Data(0xF800, {2}), kEof}),
         false, 0, 0, {}, "Data at 0x1FFFF800 lies outside the region at 0x08000000 the image is placed in."},
        {"system memory first, then flash", Lines({Ela(0x1FFF), Data(0, {1}), Ela(0x0800), Data(0, {2}), kEof}), false,
         0, 0, {}, "Data at 0x1FFF0000 lies outside the region at 0x08000000 the image is placed in."},
        {"data before the first extended address", Lines({Data(0x0000, {1}), Ela(0x0800), Data(0, {2}), kEof}),
         false, 0, 0, {}, "Data at 0x00000000 lies outside the region at 0x08000000 the image is placed in."},
        {"two 64 KiB segments under the 16-bit placement",
         Lines({Ela(0x1FFF), Data(0x0000, {1}), Ela(0x1FFE), Data(0x8000, {2}), kEof}), false, 0, 0, {},
         "Data at 0x1FFF0000 lies outside the region at 0x1FFE0000 the image is placed in."},
        {"flash segment after the 16-bit placement began",
         Lines({Ela(0x0800), Data(0, {1}), Ela(0x1FFF), Ela(0x0801), Data(0, {2}), kEof}), false, 0, 0, {},
         "Data at 0x08010000 lies outside the region at 0x08000000 the image is placed in."},
    };
    for (const auto& c : cases)
        Check(c);
}

// With nothing placed there is no end address to subtract from. Taking 0x08000000 from 0 in 32
// bits would give 0xF8000000, so the size has to be 0 while the base is still reported.
TEST_F(HexReader, SizeDoesNotWrapWithoutData)
{
    const ReadCase cases[] = {
        {"extended address only", Lines({Ela(0x0800), kEof}), true, 0x08000000, 0, {}, ""},
        {"zero-length data record", Lines({Ela(0x0800), Data(0x0000, {}), kEof}), true, 0x08000000, 0, {}, ""},
        {"zero-length record at address 0 without base", Lines({Data(0x0000, {}), kEof}), true, 0, 0, {}, ""},
        {"system memory address only", Lines({Ela(0x1FFF), kEof}), true, 0x1FFF0000, 0, {}, ""},
    };
    for (const auto& c : cases)
        Check(c);
}

// Records are stored as they are read and a refusal does not undo them, so after false the buffer
// may hold part of an image.
TEST_F(HexReader, RecordsBeforeABadLineStayInTheBuffer)
{
    ImageFile file;
    std::uint32_t base = 0;
    std::uint32_t size = 0;
    // The third line adds up to 0x64 without its last byte, so its checksum would be 9C; FF makes
    // the reader stop there.
    EXPECT_FALSE(file.ReadHexText(Lines({Ela(0x0800), Data(0x10, {0x42}), ":0100200043FF"}), *buffer, base, size));
    EXPECT_EQ((*buffer)[0x10], 0x42);
}

TEST_F(HexReader, FileReaderMatchesTextReaderAcrossChunkBoundaries)
{
    test::TempDir dir;
    // Padded lines push the file past one read chunk; one line alone is longer than a chunk.
    std::vector<std::uint8_t> image(0x60000);
    // The low byte of i * 7 repeats every 256 bytes; adding i >> 9 makes neighbouring 512-byte
    // blocks differ, so a shifted block shows. Index 0 holds 0 and index 0x200 holds 1.
    for (std::size_t i = 0; i < image.size(); ++i)
        image[i] = static_cast<std::uint8_t>(i * 7 + (i >> 9));
    std::string hex = ImageFile::FormatHexImage(image, 0x08000000);
    std::string padded;
    std::size_t lineStart = 0;
    int n = 0;
    while (lineStart < hex.size()) {
        // Relies on the formatted text ending in a line feed. Without one, find would return npos,
        // the sum would wrap to 0 and the loop would start over.
        const std::size_t end = hex.find('\n', lineStart) + 1;
        padded += std::string(static_cast<std::size_t>(n++ % 57), ' ') + hex.substr(lineStart, end - lineStart);
        // n was already counted up, so this follows the hundredth record.
        if (n == 100)
            padded += std::string((1 << 20) + 3, '\t') + "\n";
        lineStart = end;
    }
    ASSERT_GT(padded.size(), 2u << 20);
    test::WriteFile(dir / "big.hex", padded);

    std::uint32_t baseFile = 0, sizeFile = 0, baseText = 0, sizeText = 0;
    ImageFile fromFile;
    ASSERT_TRUE(fromFile.ReadHexFile(dir / "big.hex", *buffer, baseFile, sizeFile)) << fromFile.error;
    // Kept as a copy because the second read uses the same buffer, which is refilled first so that
    // leftovers cannot pass for its result.
    const std::vector<std::uint8_t> viaFile = *buffer;
    std::fill(buffer->begin(), buffer->end(), 0xFF);
    ImageFile fromText;
    ASSERT_TRUE(fromText.ReadHexText(padded, *buffer, baseText, sizeText));
    EXPECT_EQ(baseFile, 0x08000000u);
    EXPECT_EQ(sizeFile, 0x60000u);
    EXPECT_EQ(baseText, baseFile);
    EXPECT_EQ(sizeText, sizeFile);
    EXPECT_TRUE(viaFile == *buffer);
    // Agreement between the two readers would also hold if both were wrong in the same way, so the
    // result is compared with the source image too.
    EXPECT_TRUE(std::equal(image.begin(), image.end(), buffer->begin()));
}

} // namespace
} // namespace velm

namespace velm {
namespace {

// The bytes 0x00 to 0x2F lie at their own index, followed by four more at 0x30, hence size 0x30 +
// 4 = 0x34. kBuffer comes from the unnamed namespace above, which is the same one throughout this
// translation unit.
TEST(HexFixtures, QuirkyFileReadsLikeAPlainOne)
{
    std::vector<std::uint8_t> buffer(kBuffer, 0xFF);
    ImageFile file;
    std::uint32_t base = 0, size = 0;
    ASSERT_TRUE(file.ReadHexFile(std::filesystem::path(VELM_TEST_DATA_DIR) / "quirky-lines.hex", buffer, base, size));
    EXPECT_EQ(base, 0x08000000u);
    EXPECT_EQ(size, 0x34u); // the record after the end-of-file line counts too
    std::vector<std::uint8_t> expected(kBuffer, 0xFF);
    for (std::uint8_t i = 0; i < 0x30; ++i)
        expected[i] = i;
    const std::uint8_t tail[] = {0xDE, 0xAD, 0xBE, 0xEF};
    std::copy(std::begin(tail), std::end(tail), expected.begin() + 0x30);
    EXPECT_TRUE(buffer == expected);
}

TEST(HexFixtures, ExportAcrossA64KiBBoundaryIsByteExact)
{
    // Starting at 0x0800FFE0, the first 0x20 bytes reach up to 0x08010000 and the other 0x30 lie
    // beyond it, so the export needs a new extended address midway.
    std::vector<std::uint8_t> bytes(0x50);
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<std::uint8_t>(i * 31 + (i >> 8));
    test::TempDir dir;
    ImageFile file;
    ASSERT_TRUE(file.WriteHexFile(dir / "out.hex", bytes, 0x0800FFE0, 0x50)) << file.error;
    EXPECT_EQ(test::ReadText(dir / "out.hex"),
              test::ReadText(std::filesystem::path(VELM_TEST_DATA_DIR) / "export-0800FFE0-50.hex"));
}

} // namespace
} // namespace velm
