// SPDX-License-Identifier: Apache-2.0
#include "ImageTestSupport.h"

#include "image/BinReader.h"
#include "image/HexReader.h"
#include "image/ImageReader.h"
#include "image/ImageWriter.h"

#include <gtest/gtest.h>

#include <algorithm>
#ifndef _WIN32
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#endif

namespace velm {
namespace {

using test::Data;
using test::Ela;
using test::kEof;
using test::Lines;

// Reads real files from a temporary folder through ImageReader, HexReader and BinReader. The tests
// cover which kinds of file are refused, how the extension picks a reader, what a raw file
// defines, and whether HEX text read in chunks gives the same result as text held in memory. Each
// test gets a fresh ImageFiles fixture with its own folder and a buffer of 0xFF bytes. Within a
// test that buffer is not refilled between reads, so a later read starts from what earlier ones
// left.
constexpr std::size_t kBuffer = 0x60000;
using Segments = std::vector<ImageSegment>;

class ImageFiles : public ::testing::Test {
protected:
    test::TempDir dir;
    std::vector<std::uint8_t> buffer = std::vector<std::uint8_t>(kBuffer, 0xFF);

    // Returns the full path, so a call can stand directly as a reader's argument.
    std::filesystem::path Put(const std::string& name, const std::string& bytes)
    {
        test::WriteFile(dir / name, bytes);
        return dir / name;
    }
};

#ifdef _WIN32
// Windows has no FIFO, socket file or /dev: a missing file, a folder and a
// device name stand for them.
TEST_F(ImageFiles, OnlyRegularFilesAreRead)
{
    // The folders carry image extensions, one in upper case, so that their names alone would pass
    // for a HEX and a raw file.
    std::filesystem::create_directory(dir / "folder.hex");
    std::filesystem::create_directory(dir / "folder.BIN");
    struct Case {
        std::filesystem::path path;
        std::string error;
    };
    const Case cases[] = {
        {dir / "missing.hex", "No such file or directory"},
        {dir / "missing.bin", "No such file or directory"},
        {dir / "missing" / "deeper.bin", "No such file or directory"},
        {dir / "folder.hex", "Not a regular file (a directory)."},
        {dir / "folder.BIN", "Not a regular file (a directory)."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.string());
        const ImageReadResult read = ImageReader::Read(c.path, buffer);
        EXPECT_FALSE(read.ok);
        EXPECT_EQ(read.error, c.error);
        EXPECT_TRUE(read.segments.Empty());
    }
    // Device names open like files; the readers still refuse them.
    for (const char* device : {"NUL", "nul"}) {
        SCOPED_TRACE(device);
        const std::string refusal = "Not a regular file (a character device).";
        // The device is still recognised with an extension added to its name.
        EXPECT_EQ(ImageReader::Read(std::string(device) + ".hex", buffer).error, refusal);
        EXPECT_EQ(HexReader::ReadFile(device, buffer).error, refusal);
        EXPECT_EQ(BinReader::ReadFile(device, buffer).error, refusal);
    }
    // One check after the loops is enough: the buffer is shared by the reads above, so a byte
    // stored by any of them would show here, unless it was 0xFF.
    EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](auto b) { return b == 0xFF; }));
}
#else
TEST_F(ImageFiles, OnlyRegularFilesAreRead)
{
    // Opening a FIFO for reading normally blocks until a writer appears, and none does here. A
    // reader that simply opened the path would hang the test instead of failing it.
    ASSERT_EQ(::mkfifo((dir / "pipe.hex").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo((dir / "pipe.bin").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo((dir / "pipe.txt").c_str(), 0600), 0);
    std::filesystem::create_directory(dir / "folder.hex");
    std::filesystem::create_directory(dir / "folder.BIN");
    // The link's target is relative to the folder the link is in. The error must describe what the
    // link leads to: a FIFO here, and a missing file for the dangling link.
    std::filesystem::create_symlink("pipe.hex", dir / "link.hex");
    std::filesystem::create_symlink("gone.hex", dir / "dangling.hex");
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socketPath = (dir / "sock.bin").string();
    // sun_path is a short fixed array, so a long temporary path would overrun it in the copy
    // below. The strict comparison also leaves room for the final zero that address{} has put
    // there.
    ASSERT_LT(socketPath.size(), sizeof address.sun_path);
    std::copy(socketPath.begin(), socketPath.end(), address.sun_path);
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(sock, 0);
    // Binding is what creates the socket file; nothing needs to listen on it.
    ASSERT_EQ(::bind(sock, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);

    struct Case {
        std::filesystem::path path;
        std::string error;
    };
    // The .txt rows show that existence and file kind matter even for an extension without a
    // reader; a regular .txt file is accepted as empty in ExtensionChoosesTheReader.
    const Case cases[] = {
        {dir / "missing.hex", "No such file or directory"},
        {dir / "missing.bin", "No such file or directory"},
        {dir / "missing.txt", "No such file or directory"},
        {dir / "dangling.hex", "No such file or directory"},
        {dir / "missing" / "deeper.bin", "No such file or directory"},
        {dir / "pipe.hex", "Not a regular file (a FIFO)."},
        {dir / "pipe.bin", "Not a regular file (a FIFO)."},
        {dir / "pipe.txt", "Not a regular file (a FIFO)."},
        {dir / "link.hex", "Not a regular file (a FIFO)."},
        {dir / "folder.hex", "Not a regular file (a directory)."},
        {dir / "folder.BIN", "Not a regular file (a directory)."},
        {dir / "sock.bin", "Not a regular file (a socket)."},
        {"/dev/zero", "Not a regular file (a character device)."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.string());
        const ImageReadResult read = ImageReader::Read(c.path, buffer);
        EXPECT_FALSE(read.ok);
        EXPECT_EQ(read.error, c.error);
        EXPECT_TRUE(read.segments.Empty());
    }
    // Whatever the name says, the readers check the file themselves.
    for (const char* device : {"/dev/zero", "/dev/null"}) {
        SCOPED_TRACE(device);
        // Called directly, without ImageReader in front. /dev/zero never ends and /dev/null is
        // empty at once, so neither may be judged by its content.
        EXPECT_EQ(HexReader::ReadFile(device, buffer).error, "Not a regular file (a character device).");
        EXPECT_EQ(BinReader::ReadFile(device, buffer).error, "Not a regular file (a character device).");
    }
    ::close(sock);
    EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](auto b) { return b == 0xFF; }));
}
#endif

TEST_F(ImageFiles, ExtensionChoosesTheReader)
{
    const std::string hex = Lines({Ela(0x0800), Data(0x0010, {1, 2}), kEof});
    struct Case {
        std::string name;
        std::string content;
        std::uint32_t base;
        std::uint32_t size;
        Segments segments;
    };
    // Only the last extension counts, in either case: app.hex.bin holds HEX text but is read as
    // raw bytes, so its size is the length of the text and its base 0. As app.hex the same text
    // gives data at 0x10 and the size 0x12. An unknown extension is no error and yields nothing.
    const Case cases[] = {
        {"app.hex", hex, 0x08000000, 0x12, {{0x10, 2}}},
        {"APP.HEX", hex, 0x08000000, 0x12, {{0x10, 2}}},
        {"app.hex.bin", hex, 0, static_cast<std::uint32_t>(hex.size()), {{0, static_cast<std::uint32_t>(hex.size())}}},
        {"app.Bin", std::string(0x30, '\x11'), 0, 0x30, {{0, 0x30}}},
        {"notes.txt", "hello", 0, 0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ImageReadResult read = ImageReader::Read(Put(c.name, c.content), buffer);
        ASSERT_TRUE(read.ok) << read.error;
        EXPECT_EQ(read.base, c.base);
        EXPECT_EQ(read.size, c.size);
        EXPECT_EQ(read.segments.List(), c.segments);
    }
}

TEST_F(ImageFiles, RawFileDefinesEveryByteItHolds)
{
    std::string raw(0x200, '\xFF'); // 0xFF bytes count as data too
    // A single different byte in the middle shows that the content was stored at its own offset,
    // since the buffer already held 0xFF.
    raw[0x100] = 0x12;
    const ImageReadResult read = BinReader::ReadFile(Put("ff.bin", raw), buffer);
    ASSERT_TRUE(read.ok);
    EXPECT_EQ(read.size, 0x200u);
    EXPECT_EQ(read.segments.List(), (Segments{{0, 0x200}}));
    EXPECT_EQ(buffer[0x100], 0x12);

    // An empty file is a valid image of size 0 without segments, not an error.
    const ImageReadResult empty = BinReader::ReadFile(Put("empty.bin", ""), buffer);
    ASSERT_TRUE(empty.ok);
    EXPECT_EQ(empty.size, 0u);
    EXPECT_TRUE(empty.segments.Empty());

    // Exactly the buffer's size still fits; one byte more, below, is refused outright, not cut to
    // fit.
    const ImageReadResult full = BinReader::ReadFile(Put("full.bin", std::string(kBuffer, '\x01')), buffer);
    ASSERT_TRUE(full.ok);
    EXPECT_EQ(full.segments.List(), (Segments{{0, kBuffer}}));

    const ImageReadResult over = BinReader::ReadFile(Put("over.bin", std::string(kBuffer + 1, '\x01')), buffer);
    EXPECT_FALSE(over.ok);
    EXPECT_EQ(over.error, "File is 0x60001 bytes long, more than the 0x60000-byte image buffer.");
    EXPECT_TRUE(over.segments.Empty());
}

TEST_F(ImageFiles, QuirkyFileReadsLikeAPlainOne)
{
    const ImageReadResult read =
        HexReader::ReadFile(std::filesystem::path(VELM_TEST_DATA_DIR) / "quirky-lines.hex", buffer);
    ASSERT_TRUE(read.ok) << read.error;
    EXPECT_EQ(read.base, 0x08000000u);
    EXPECT_EQ(read.size, 0x34u); // the record after the end-of-file line counts too
    EXPECT_EQ(read.segments.List(), (Segments{{0, 0x34}}));
    std::vector<std::uint8_t> expected(kBuffer, 0xFF);
    // The bytes 0x00 to 0x2F stand at their own index and the four tail bytes follow at 0x30,
    // which makes up the size of 0x34.
    for (std::uint8_t i = 0; i < 0x30; ++i)
        expected[i] = i;
    const std::uint8_t tail[] = {0xDE, 0xAD, 0xBE, 0xEF};
    std::copy(std::begin(tail), std::end(tail), expected.begin() + 0x30);
    EXPECT_TRUE(buffer == expected);
}

// The file is read in chunks: lines that straddle them read as in one piece.
TEST_F(ImageFiles, FileReaderMatchesTextReaderAcrossChunkBoundaries)
{
    std::vector<std::uint8_t> image(kBuffer);
    // i * 7 alone repeats every 256 bytes. Adding i >> 9 makes neighbouring 512-byte blocks
    // differ, so data stored one block off would be noticed: index 0 holds 0 and index 512 holds
    // 1.
    for (std::size_t i = 0; i < image.size(); ++i)
        image[i] = static_cast<std::uint8_t>(i * 7 + (i >> 9));
    const std::string hex = ImageWriter::FormatHexImage(image, 0x08000000);
    // Padding of every length from 0 to 56 moves the line ends across every
    // position of a chunk.
    std::string padded;
    std::size_t lineStart = 0;
    int n = 0;
    while (lineStart < hex.size()) {
        // Relies on the text ending in a line feed. If none were found, npos + 1 would wrap to 0
        // and the loop would start over without end.
        const std::size_t end = hex.find('\n', lineStart) + 1;
        // The blanks go in front of the record, where the reader drops them, so the padding shifts
        // the text without changing the image.
        padded += std::string(static_cast<std::size_t>(n++ % 57), ' ') + hex.substr(lineStart, end - lineStart);
        lineStart = end;
    }
    // Guards the test itself: a much shorter text might cross too few chunk boundaries to prove
    // anything.
    ASSERT_GT(padded.size(), 1u << 20);
    const ImageReadResult fromFile = HexReader::ReadFile(Put("big.hex", padded), buffer);
    ASSERT_TRUE(fromFile.ok) << fromFile.error;
    EXPECT_EQ(fromFile.base, 0x08000000u);
    EXPECT_EQ(fromFile.size, kBuffer);
    EXPECT_EQ(fromFile.segments.List(), (Segments{{0, kBuffer}}));
    EXPECT_TRUE(buffer == image);

    // A second buffer keeps the bytes of the file read from passing for the result of the text
    // read.
    std::vector<std::uint8_t> viaText(kBuffer, 0xFF);
    const ImageReadResult fromText = HexReader::ReadText(padded, viaText);
    EXPECT_TRUE(fromText.ok);
    EXPECT_EQ(fromText.segments, fromFile.segments);
    EXPECT_TRUE(viaText == image);
}

TEST_F(ImageFiles, OverlongLinesAreRefusedAcrossChunks)
{
    // Lines far longer than a read chunk, refused where they stand.
    const std::string megabyte(3 << 20, 'A');
    struct Case {
        std::string content;
        std::string error;
    };
    // The overlong line comes between records, after them without a line end, and before them. In
    // the last row the records that follow are what makes it an error; the same line without any
    // record is accepted below.
    const Case cases[] = {
        {Lines({Ela(0x0800), megabyte, Data(0, {1})}), "line 2: longer than 521 characters."},
        {Lines({Ela(0x0800), Data(0, {1})}) + megabyte, "line 3: longer than 521 characters."},
        {megabyte + "\n" + Lines({Ela(0x0800), Data(0, {1})}), "line 1: longer than 521 characters."},
    };
    for (const auto& c : cases) {
        const ImageReadResult read = HexReader::ReadFile(Put("long.hex", c.content), buffer);
        EXPECT_FALSE(read.ok);
        EXPECT_EQ(read.error, c.error);
    }
    // Without a record anywhere it is no HEX text at all.
    const ImageReadResult prose = HexReader::ReadFile(Put("prose.hex", megabyte + "\n" + megabyte), buffer);
    EXPECT_TRUE(prose.ok);
    EXPECT_TRUE(prose.segments.Empty());
}

} // namespace
} // namespace velm
