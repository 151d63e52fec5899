// SPDX-License-Identifier: Apache-2.0
#include "ImageTestSupport.h"

#include "support/FileSizeLimit.h"
#include "support/RecordingPlatform.h"
#include "image/HexReader.h"
#include "image/ImageWriter.h"

#include <gtest/gtest.h>

#include <numeric>
#include <set>

namespace velm {
namespace {

// Cuts exported text into lines so that the export tests can check record by record, while the
// save tests below compare whole files and folder contents. The tests go from the formatter, which
// works in memory, to WriteHexFile and WriteImageFile, and then to SaveImageAs with a prepared
// answer in place of a dialog. Pattern supplies the bytes and FilesIn shows what a save left
// behind, whether it succeeded or not.
std::vector<std::string> SplitCrLf(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = text.find("\r\n", at);
        if (end == std::string::npos) {
            // A last line without its CR LF gets a mark that no expected line has, so a missing
            // line end fails the comparison instead of passing unseen.
            lines.push_back(text.substr(at) + "<no CR LF>");
            break;
        }
        lines.push_back(text.substr(at, end - at));
        at = end + 2;
    }
    return lines;
}

// Lists folders as well as files, at every depth, so a leftover temporary file or a name in the
// wrong case shows up in the comparison.
std::set<std::string> FilesIn(const std::filesystem::path& dir)
{
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir))
        names.insert(std::filesystem::relative(entry.path(), dir).generic_string()); // '/' on Windows too
    return names;
}

// Within 256 bytes no value repeats, since 31 is odd, and the term i >> 8 makes each block differ
// from the one before. Bytes that are shifted, or a block written twice, therefore change the
// result.
std::vector<std::uint8_t> Pattern(std::size_t size)
{
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<std::uint8_t>(i * 31 + (i >> 8));
    return bytes;
}

TEST(HexExport, RecordLayoutOfTheExport)
{
    struct Case {
        std::uint32_t start;
        std::uint32_t count;
        std::size_t lines;
        std::vector<std::pair<std::size_t, std::string>> expect; // line index, expected start of the line
    };
    // The line counts follow from 32 bytes per data record. 0x20000 bytes fill two 64 KiB blocks
    // of 2048 records, each block led by an address record, plus the end record: 2 * 2049 + 1 =
    // 4099. From 0x0800FFF0 the first record runs on to 0x0801000F without being split, and the
    // new address record comes before the one that starts at 0x08010010. An empty range has no
    // address record at all.
    const Case cases[] = {
        {0x08000000, 0x20000, 4099, {{0, ":020000040800F2"}, {2049, ":020000040801F1"}, {4098, ":00000001FF"}}},
        {0x0800F800, 0x1000, 131, {{0, ":020000040800F2"}, {65, ":020000040801F1"}, {130, ":00000001FF"}}},
        {0x08000000, 0, 1, {{0, ":00000001FF"}}},
        {0x08000000, 0x41, 5, {{0, ":020000040800F2"}, {3, ":01004000"}, {4, ":00000001FF"}}},
        {0x0800FFF0, 0x40, 5, {{0, ":020000040800F2"}, {1, ":20FFF000"}, {2, ":020000040801F1"}, {3, ":20001000"}}},
        {0x1FFF3000, 0x10, 3, {{0, ":020000041FFFDC"}, {1, ":10300000"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.start << " + " << c.count);
        const auto bytes = Pattern(c.count);
        const auto lines = SplitCrLf(ImageWriter::FormatHexImage(bytes, c.start));
        // Has to stop the case here, because the indexes below are only meaningful when the number
        // of lines is right.
        ASSERT_EQ(lines.size(), c.lines);
        for (const auto& [index, prefix] : c.expect)
            EXPECT_EQ(lines.at(index).substr(0, prefix.size()), prefix) << "line " << index;
    }
}

TEST(HexExport, DataRecordsCarryTheBytesInOrder)
{
    const auto bytes = Pattern(0x45);
    const auto lines = SplitCrLf(ImageWriter::FormatHexImage(bytes, 0x08000020));
    // 0x45 bytes make records of 32, 32 and 5 bytes, between one address record and the end
    // record.
    ASSERT_EQ(lines.size(), 5u);
    std::string expectedData;
    for (std::size_t i = 0; i < 32; ++i)
        expectedData += fmt::format("{:02X}", bytes[i]);
    // Nine characters come before the data: the colon and the eight digits of count, address and
    // type.
    EXPECT_EQ(lines[1].substr(0, 9), ":20002000");
    EXPECT_EQ(lines[1].substr(9, 64), expectedData);
    EXPECT_EQ(lines[3].substr(0, 9), ":05006000");
    // Every record is well formed: the text reads back to the same bytes.
    std::vector<std::uint8_t> buffer(0x1000, 0xFF);
    // The buffer offset is 0x20, the distance from the start of the region at 0x08000000, not the
    // full address.
    const ImageReadResult read = HexReader::ReadText(ImageWriter::FormatHexImage(bytes, 0x08000020), buffer);
    ASSERT_TRUE(read.ok) << read.error;
    EXPECT_EQ(read.segments.List(), (std::vector<ImageSegment>{{0x20, 0x45}}));
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), buffer.begin() + 0x20));
}

TEST(FormatHexRecord, BuildsLinesWithChecksumAndCrLf)
{
    struct Case {
        std::vector<std::uint8_t> bytes;
        std::string line;
    };
    // The sum is 0x20 + 32 * 0xFF = 0x2000, whose low byte is 0. The checksum must then come out
    // as 00, which a subtraction from 0x100 without cutting to one byte would miss.
    std::vector<std::uint8_t> ffRecord = {0x20, 0x00, 0x00, 0x00};
    ffRecord.insert(ffRecord.end(), 32, 0xFF);
    const Case cases[] = {
        {{0x02, 0x00, 0x00, 0x04, 0x08, 0x00}, ":020000040800F2\r\n"},
        {{0x02, 0x00, 0x00, 0x04, 0x08, 0x01}, ":020000040801F1\r\n"},
        {{0x00, 0x00, 0x00, 0x01}, ":00000001FF\r\n"},
        {ffRecord, ":20000000" + std::string(64, 'F') + "00\r\n"},
    };
    for (const auto& c : cases) {
        std::vector<std::uint8_t> record = c.bytes;
        record.push_back(0xEE); // room for the checksum
        // The old content must be replaced; a formatter that only appends would leave it in front
        // of the record.
        std::string line = "stale";
        // The length passed leaves out the extra byte at the end, which is where FormatHexRecord
        // stores the checksum.
        ASSERT_TRUE(ImageWriter::FormatHexRecord(line, record, c.bytes.size()));
        EXPECT_EQ(line, c.line);
        std::uint8_t sum = 0;
        for (std::uint8_t b : record)
            sum = static_cast<std::uint8_t>(sum + b);
        EXPECT_EQ(sum, 0) << "checksum stored after the bytes";
    }
    // Both bytes are in use, so there is no slot for the checksum and the call has to refuse.
    std::uint8_t tight[2] = {0, 0};
    std::string line;
    EXPECT_FALSE(ImageWriter::FormatHexRecord(line, tight, 2));
}

// 0x20 bytes lie below the boundary, so the first record ends exactly at 0x0800FFFF and the second
// starts the next block. Comparing with a stored file also covers line ends and the order of the
// records, which the prefix checks above do not.
TEST(HexExport, ExportAcrossA64KiBBoundaryIsByteExact)
{
    std::vector<std::uint8_t> bytes(0x50);
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<std::uint8_t>(i * 31 + (i >> 8));
    test::TempDir dir;
    ImageWriter file;
    ASSERT_TRUE(file.WriteHexFile(dir / "out.hex", bytes, 0x0800FFE0, 0x50)) << file.Error();
    EXPECT_EQ(test::ReadText(dir / "out.hex"),
              test::ReadText(std::filesystem::path(VELM_TEST_DATA_DIR) / "export-0800FFE0-50.hex"));
}

// 0xFF is also what the tests fill empty buffers with, yet such bytes are data like any other: the
// record is written and not skipped as blank.
TEST(HexExport, ThirtyTwoFFBytesAtZero)
{
    const std::vector<std::uint8_t> ff(32, 0xFF);
    const auto lines = SplitCrLf(ImageWriter::FormatHexImage(ff, 0x08000000));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1], ":20000000" + std::string(64, 'F') + "00");
}

// Answers the save dialog from a prepared choice, so SaveImageAs runs in full without a user.
// googletest builds a new fixture for each test, which gives each one an empty folder and its own
// recorded calls.
class SaveImage : public ::testing::Test {
protected:
    test::TempDir dir;
    test::RecordingPlatform platform;
    std::vector<std::uint8_t> bytes = Pattern(0x123);

    // Saves the whole of bytes from 0x08000000. The writer comes from the caller so that its
    // Error() can be read after a refusal.
    bool Save(const std::filesystem::path& typed, int filter, ImageWriter& file)
    {
        platform.saveChoice = Platform::SaveChoice{typed, filter};
        return file.SaveImageAs(platform, bytes, 0x08000000, static_cast<std::uint32_t>(bytes.size()));
    }
};

TEST_F(SaveImage, FileNamesFollowTheFilterAndAreLowerCased)
{
    struct Case {
        std::string typed;
        int filter;
        std::set<std::string> files;
    };
    // Filter 0 is binary and 1 is HEX. The filter adds its extension first and repeated ones
    // collapse afterwards, so image.bin with filter 0 stays image.bin. The name image.hex.bin ends
    // in both extensions and asks for both files, whereas image.bin.hex gives the HEX file alone.
    const Case cases[] = {
        {"image", 1, {"image.hex"}},
        {"image", 0, {"image.bin"}},
        {"image.bin", 0, {"image.bin"}},
        {"image.hex", 1, {"image.hex"}},
        {"image.hex", 0, {"image.hex.bin", "image.hex"}},
        {"image.bin", 1, {"image.bin.hex"}},
        {"Image.BIN", 0, {"image.bin"}},
        {"MyApp", 1, {"myapp.hex"}},
        {"MyApp.HEX", 1, {"myapp.hex"}},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed + " filter " + std::to_string(c.filter));
        // A folder per case, because several cases write the same names and an earlier file would
        // hide a missing one.
        const auto sub = dir / ("case" + std::to_string(n++));
        std::filesystem::create_directory(sub);
        ImageWriter file;
        ASSERT_TRUE(Save(sub / c.typed, c.filter, file)) << file.Error();
        EXPECT_EQ(FilesIn(sub), c.files);
        for (const auto& name : c.files) {
            if (name.ends_with(".bin"))
                EXPECT_EQ(test::ReadBytes(sub / name), bytes);
            else
                EXPECT_EQ(test::ReadText(sub / name), ImageWriter::FormatHexImage(bytes, 0x08000000));
        }
    }
}

TEST_F(SaveImage, FoldersKeepTheirCase)
{
    std::filesystem::create_directories(dir / "Dev" / "Images");
    ImageWriter file;
    ASSERT_TRUE(Save(dir / "Dev" / "Images" / "Out.BIN", 0, file)) << file.Error();
    EXPECT_EQ(FilesIn(dir.path()), (std::set<std::string>{"Dev", "Dev/Images", "Dev/Images/out.bin"}));
}

TEST_F(SaveImage, CancelWritesNothing)
{
    platform.saveChoice.reset();
    ImageWriter file;
    EXPECT_FALSE(file.SaveImageAs(platform, bytes, 0x08000000, 0x10));
    EXPECT_EQ(platform.saveCalls, 1);
    // An empty error together with false is how a caller tells a cancelled dialog from a failed
    // save.
    EXPECT_TRUE(file.Error().empty());
    EXPECT_TRUE(FilesIn(dir.path()).empty());
}

// A count of 0 is a valid save even though the buffer holds data: the binary file exists with no
// bytes, and the HEX file has only its end record.
TEST_F(SaveImage, EmptyRange)
{
    platform.saveChoice = Platform::SaveChoice{dir / "none", 0};
    ImageWriter file;
    ASSERT_TRUE(file.SaveImageAs(platform, bytes, 0x08000000, 0));
    platform.saveChoice = Platform::SaveChoice{dir / "none", 1};
    ASSERT_TRUE(file.SaveImageAs(platform, bytes, 0x08000000, 0));
    EXPECT_EQ(std::filesystem::file_size(dir / "none.bin"), 0u);
    EXPECT_EQ(test::ReadText(dir / "none.hex"), ":00000001FF\r\n");
}

TEST_F(SaveImage, UncreatableFilesFailAndSayWhere)
{
    test::WriteFile(dir / "plain", std::string("x"));
    // The filter turns the typed name "taken" into taken.bin, which is this folder. The file
    // "plain" plays the opposite part, a file where a folder is needed.
    std::filesystem::create_directory(dir / "taken.bin");
    struct Case {
        std::filesystem::path typed;
        int filter;
        std::string error;
    };
    const Case cases[] = {
        {dir / "no-such-dir" / "out", 0,
         "Cannot create " + (dir / "no-such-dir" / "out.bin").string() + ": No such file or directory."},
        // Checked before anything is created, so Windows names it the same way.
        {dir / "plain" / "out", 1, "Cannot create " + (dir / "plain" / "out.hex").string() + ": Not a directory."},
        {dir / "taken", 0, "Cannot write " + (dir / "taken.bin").string() + ": Is a directory."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed.string());
        ImageWriter file;
        EXPECT_FALSE(Save(c.typed, c.filter, file));
        EXPECT_EQ(file.Error(), c.error);
    }
    // Only the two entries made above may remain, so a failed save must also clear away anything
    // it created on the way.
    EXPECT_EQ(FilesIn(dir.path()), (std::set<std::string>{"plain", "taken.bin"}));
}

TEST_F(SaveImage, RefusesRangesItCannotWrite)
{
    ImageWriter file;
    // One byte more than the 0x123 in the buffer.
    EXPECT_FALSE(file.WriteImageFile(dir / "big.bin", bytes, 0x08000000, 0x124));
    EXPECT_EQ(file.Error(), "Cannot save 0x124 bytes: the buffer holds 0x123.");
    EXPECT_FALSE(file.WriteHexFile(dir / "wrap.hex", bytes, 0xFFFFFFF0, 0x20));
    EXPECT_EQ(file.Error(), "Cannot save 0x20 bytes from 0xFFFFFFF0: the range runs past 0xFFFFFFFF.");
    // The last byte lands on 0xFFFFFFFF itself, which is allowed: only an end beyond the 32-bit
    // space is refused.
    EXPECT_TRUE(file.WriteHexFile(dir / "top.hex", bytes, 0xFFFFFFF0, 0x10)) << file.Error();
    EXPECT_EQ(FilesIn(dir.path()), (std::set<std::string>{"top.hex"}));
}

TEST_F(SaveImage, ReplacesAnExistingFileWhole)
{
    // Longer than the 0x123 bytes written over it, so an old tail would show if the file were
    // merely overwritten from the start.
    test::WriteFile(dir / "out.bin", std::string(0x1000, 'x'));
    ImageWriter file;
    ASSERT_TRUE(Save(dir / "out.bin", 0, file)) << file.Error();
    EXPECT_EQ(test::ReadBytes(dir / "out.bin"), bytes);
    EXPECT_EQ(FilesIn(dir.path()), (std::set<std::string>{"out.bin"}));
}

#ifdef _WIN32
TEST_F(SaveImage, FullDiskLeavesNoHalfWrittenFile)
{
    GTEST_SKIP() << "POSIX only: a full disk is simulated with a file-size limit (setrlimit), which Windows lacks";
}
#else
TEST_F(SaveImage, FullDiskLeavesNoHalfWrittenFile)
{
    test::WriteFile(dir / "old.hex", std::string("old contents\r\n"));
    // Large enough to pass the 0x800 limit below in either format, so the write fails part of the
    // way through.
    bytes = Pattern(0x4000);
    for (const auto& [typed, filter] : {std::pair{"new", 1}, {"old", 1}, {"raw", 0}}) {
        SCOPED_TRACE(typed);
        ImageWriter file;
        bool saved = true;
        {
            // The limit is an object of this inner block and ends with it, before the checks run.
            test::FileSizeLimit limit(0x800);
            saved = Save(dir / typed, filter, file);
        }
        EXPECT_FALSE(saved);
        const std::string name = std::string(typed) + (filter == 1 ? ".hex" : ".bin");
        EXPECT_EQ(file.Error(), "Cannot write " + (dir / name).string() + ": File too large.");
    }
    // Neither "new" nor "raw" leaves a file, and the old one keeps its contents. A save that
    // truncated its target before writing could not pass this.
    EXPECT_EQ(FilesIn(dir.path()), (std::set<std::string>{"old.hex"}));
    EXPECT_EQ(test::ReadText(dir / "old.hex"), "old contents\r\n");
}
#endif

} // namespace
} // namespace velm
