// SPDX-License-Identifier: Apache-2.0
#include "support/RecordingPlatform.h"
#include "image/HexReader.h"
#include "jobs/FlashPlan.h"
#include "image/ImageWriter.h"
#include "image/ElfTestSupport.h"
#include "image/ImageTestSupport.h"
#include "context/LoadImageFile.h"
#include "context/ProgrammingContext.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace velm {
namespace {

// Checks HEX reading, HEX writing and the command-line converter against objcopy and srec_cat, so
// that a mistake shared by the reader and the writer cannot hide itself. Seeded random images go
// to a temporary directory, pass through one tool or the other, and are compared byte for byte
// after coming back. Images are placed from this address, which the loader is expected to report
// as the base of its buffer. The later tests run the velm executable itself and also check its
// printed text and exit status.
constexpr std::uint32_t kFlash = 0x08000000;

struct Gap {
    std::size_t from, to; // [from, to) relative to the image start
};

// A random image with runs of 0xFF (the gaps) in it.
struct RandomImage {
    std::vector<std::uint8_t> bytes;
    // Kept in the order drawn, not sorted, and they may overlap. Random data may hold 0xFF outside
    // them too, so they are not a full list of the 0xFF bytes.
    std::vector<Gap> gaps;
};

struct ImageCase {
    std::size_t size;
    int gaps;
    unsigned seed;
};

// The sizes sit around boundaries: 31 and 33 on either side of a 32-byte record, 0xFFFF and
// 0x10001 on either side of 64 KiB, where the 16-bit address in a HEX record runs out. 0x60000
// fills the whole 384 KiB.
const ImageCase kCases[] = {
    {1, 0, 1},       {31, 0, 2},      {33, 1, 3},       {0x1000, 2, 4},
    {0xFFFF, 3, 5},  {0x10001, 3, 6}, {0x23457, 5, 7},  {0x60000, 6, 8},
};

RandomImage MakeImage(const ImageCase& c)
{
    std::mt19937 rng(c.seed);
    RandomImage image;
    image.bytes.resize(c.size);
    std::uniform_int_distribution<int> byte(0, 255);
    for (auto& b : image.bytes)
        b = static_cast<std::uint8_t>(byte(rng));
    // Keep the first and last byte as data so that the tools' ranges match the image's.
    for (int g = 0; g < c.gaps && c.size > 4; ++g) {
        // With at least one byte kept at each end, a size of 33 gives from in 1..31 and a length
        // in 1..9. The largest from, 31, is clipped to the gap [31, 32), so byte 32 survives and
        // no gap is empty. The size check in the loop also keeps c.size - 2 from wrapping.
        std::uniform_int_distribution<std::size_t> at(1, c.size - 2);
        std::size_t from = at(rng);
        std::size_t to = std::min(c.size - 1, from + std::uniform_int_distribution<std::size_t>(1, c.size / 4 + 1)(rng));
        std::fill(image.bytes.begin() + static_cast<std::ptrdiff_t>(from), image.bytes.begin() + static_cast<std::ptrdiff_t>(to),
                  0xFF);
        image.gaps.push_back({from, to});
    }
    return image;
}

std::string Quote(const std::filesystem::path& p) { return "'" + p.string() + "'"; }

// Returns the command's exit status, or -1 if it did not exit normally, for example when a signal
// ended it. The raw value of std::system is a wait status and must be unpacked before it is
// compared with an expected code.
int Shell(const std::string& command)
{
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Gives each test its own temporary directory. The loops reuse the same file names in it, so a
// step must assert that its tool succeeded, or the next one could read the output of the previous
// case.
class Interop : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A missing tool fails the test instead of skipping it. A fatal failure in SetUp also
        // keeps the test body from running.
        ASSERT_STRNE(VELM_OBJCOPY, "VELM_OBJCOPY-NOTFOUND") << "objcopy is missing: run scripts/deps.sh";
        ASSERT_STRNE(VELM_SREC_CAT, "VELM_SREC_CAT-NOTFOUND") << "srec_cat is missing: run scripts/deps.sh";
    }

    // Loads a HEX file as the window would, with the 384 KiB model selected.
    void ExpectLoadsAs(const std::filesystem::path& hex, const std::vector<std::uint8_t>& expected)
    {
        // A fresh context for each call, so nothing loaded for an earlier case can make this one
        // pass. The ASSERTs here leave only this helper; the caller's loop goes on to its next
        // case.
        ProgrammingContext context;
        context.SelectTargetProfile(0x413);
        test::RecordingPlatform platform;
        ASSERT_TRUE(LoadImageFile(context, platform, hex)) << ::testing::PrintToString(platform.log);
        EXPECT_EQ(platform.dialogCalls, 0);
        EXPECT_EQ(context.imageBase, kFlash);
        const ImageBuffer& buffer = *context.imageBuffer;
        // This form of mismatch takes its length from expected alone, so the buffer must be at
        // least that long.
        const auto diff = std::mismatch(expected.begin(), expected.end(), buffer.begin());
        ASSERT_TRUE(diff.first == expected.end())
            << "first difference at index 0x" << std::hex << (diff.first - expected.begin());
        // Addresses the file does not define must read as erased flash, 0xFF.
        EXPECT_TRUE(std::all_of(buffer.begin() + static_cast<std::ptrdiff_t>(expected.size()), buffer.end(),
                                [](auto b) { return b == 0xFF; }));
        // The range to program starts at the first programmed word and covers the last data byte.
        std::size_t firstWord = 0;
        // Whole words are skipped, not bytes: an image starting FF FF FF FF 12 would give 4, while
        // FF FF 12 FF gives 0. An image shorter than a word never enters the loop and gives 0.
        while (firstWord + 4 <= expected.size() &&
               std::all_of(expected.begin() + static_cast<std::ptrdiff_t>(firstWord),
                           expected.begin() + static_cast<std::ptrdiff_t>(firstWord + 4), [](auto b) { return b == 0xFF; }))
            firstWord += 4;
        EXPECT_EQ(context.imageOffset, firstWord);
        // The start is compared exactly, but the end only has to lie between the last data byte
        // and the end of the buffer, which leaves room for a size that is rounded up.
        EXPECT_GE(std::uint64_t{context.imageOffset} + context.imageSize, expected.size());
        EXPECT_LE(std::uint64_t{context.imageOffset} + context.imageSize, kImageBufferSize);
    }

    test::TempDir dir;
};

TEST_F(Interop, ObjcopyHexLoadsToTheSameBytes)
{
    for (const auto& c : kCases) {
        SCOPED_TRACE(testing::Message() << "size 0x" << std::hex << c.size);
        const RandomImage image = MakeImage(c);
        test::WriteFile(dir / "in.bin", image.bytes);
        // A raw binary starts at address 0, so the addresses are moved up to flash. The gaps stay
        // in the HEX file as explicit 0xFF bytes here, unlike in the srec_cat test below.
        ASSERT_EQ(Shell(fmt::format("{} -I binary -O ihex --change-addresses 0x{:08X} {} {}", VELM_OBJCOPY, kFlash,
                                  Quote(dir / "in.bin"), Quote(dir / "objcopy.hex"))),
                  0);
        ExpectLoadsAs(dir / "objcopy.hex", image.bytes);
    }
}

TEST_F(Interop, SrecCatHexWithRealGapsLoadsToTheSameBytes)
{
    // Data bytes per record, taken in turn by the cases. 255 is the most that the one-byte count
    // of a HEX record can express.
    const int blockSizes[] = {16, 32, 255};
    int n = 0;
    for (const auto& c : kCases) {
        SCOPED_TRACE(testing::Message() << "size 0x" << std::hex << c.size);
        const RandomImage image = MakeImage(c);
        test::WriteFile(dir / "in.bin", image.bytes);
        // The gaps are left out of the file altogether.
        std::string excludes;
        for (const auto& g : image.gaps)
            excludes += fmt::format(" -exclude 0x{:08X} 0x{:08X}", kFlash + g.from, kFlash + g.to);
        const int blockSize = blockSizes[n++ % 3];
        // srec_cat applies its filters from left to right. The exclusions follow -offset, so they
        // must be given as flash addresses, not as offsets into the image.
        ASSERT_EQ(Shell(fmt::format("{} {} -binary -offset 0x{:08X}{} -o {} -intel -obs={}", VELM_SREC_CAT,
                                  Quote(dir / "in.bin"), kFlash, excludes, Quote(dir / "srec.hex"), blockSize)),
                  0);
        ExpectLoadsAs(dir / "srec.hex", image.bytes);
    }
}

TEST_F(Interop, OurHexConvertsBackToTheSameBytes)
{
    // The starts rotate over the cases to move the 64 KiB crossing around. The third case, 33
    // bytes from 0x0800FFF0, has 16 bytes before the boundary at 0x08010000 and 17 after it.
    const std::uint32_t starts[] = {kFlash, kFlash + 0x10, kFlash + 0xFFF0, kFlash + 0x2FFFF};
    int n = 0;
    for (const auto& c : kCases) {
        const std::uint32_t start = starts[n++ % 4];
        SCOPED_TRACE(testing::Message() << "size 0x" << std::hex << c.size << " from 0x" << start);
        const RandomImage image = MakeImage(c);
        ImageWriter writer;
        ASSERT_TRUE(writer.WriteHexTo(dir / "ours.hex", image.bytes, start, static_cast<std::uint32_t>(c.size)))
            << writer.Error();
        ASSERT_EQ(Shell(fmt::format("{} -I ihex -O binary {} {}", VELM_OBJCOPY, Quote(dir / "ours.hex"),
                                  Quote(dir / "objcopy.bin"))),
                  0);
        EXPECT_TRUE(test::ReadBytes(dir / "objcopy.bin") == image.bytes) << "objcopy";
        // objcopy begins its binary at the lowest address in the file, but srec_cat begins at
        // address 0. Without the negative offset its output would have everything below the start
        // in front of the image.
        ASSERT_EQ(Shell(fmt::format("{} {} -intel -offset -0x{:08X} -o {} -binary", VELM_SREC_CAT,
                                  Quote(dir / "ours.hex"), start, Quote(dir / "srec.bin"))),
                  0);
        EXPECT_TRUE(test::ReadBytes(dir / "srec.bin") == image.bytes) << "srec_cat";
    }
}

class ConvertCommandLine : public Interop {
protected:
    // The base SetUp has to be called by hand because this override replaces it. A build without
    // the executable skips these tests, while a missing external tool still fails them.
    void SetUp() override
    {
        Interop::SetUp();
        if (std::string(VELM_CLI).empty())
            GTEST_SKIP() << "velm is not built in this configuration";
    }
    // Runs velm and returns its exit status. Each run overwrites both capture files, so Stdout()
    // must be read before the next call.
    int Velm(const std::string& args)
    {
        return Shell(fmt::format("{} {} >{} 2>{}", VELM_CLI, args, Quote(dir / "stdout.txt"), Quote(dir / "stderr.txt")));
    }
    std::string Stdout() { return test::ReadText(dir / "stdout.txt"); }
};

TEST_F(ConvertCommandLine, ObjcopyHexToBinAndBack)
{
    const RandomImage image = MakeImage({0x23457, 5, 11});
    test::WriteFile(dir / "in.bin", image.bytes);
    ASSERT_EQ(Shell(fmt::format("{} -I binary -O ihex --change-addresses 0x{:08X} {} {}", VELM_OBJCOPY, kFlash,
                              Quote(dir / "in.bin"), Quote(dir / "big.hex"))),
              0);
    // The upper-case extension must still select raw binary, here for the output and further down
    // for the input.
    ASSERT_EQ(Velm("convert --model VelmB200 " + Quote(dir / "big.hex") + " " + Quote(dir / "Big.BIN")), 0) << Stdout();
    // The range as a Download would program it: whole 2 KiB sectors, padded with 0xFF.
    std::vector<std::uint8_t> expected = image.bytes;
    // Rounds up to the next multiple of 0x800: 0x23457 + 0x7FF is 0x23C56, and clearing the low 11
    // bits leaves 0x23800, the length the printed message must show.
    expected.resize((expected.size() + 0x7FF) & ~std::size_t{0x7FF}, 0xFF);
    EXPECT_TRUE(test::ReadBytes(dir / "Big.BIN") == expected);
    // The checksum is the 32-bit sum of the padded bytes, so the 0xFF filler counts towards it.
    EXPECT_EQ(Stdout(), fmt::format("Application addresss 0x08000000, checksum 0x{:08X}.\nWrote {}: 0x23800 bytes from "
                                    "0x08000000.\n",
                                    [&] {
                                        std::uint32_t sum = 0;
                                        for (auto b : expected)
                                            sum += b;
                                        return sum;
                                    }(),
                                    (dir / "Big.BIN").string()));

    // The binary carries no address, so it has to be given again. The result is compared with the
    // padded bytes, since the padding is now part of the input.
    ASSERT_EQ(Velm("convert --model VelmB200 --address 0x8000000 " + Quote(dir / "Big.BIN") + " " +
                   Quote(dir / "again.hex")),
              0)
        << Stdout();
    ASSERT_EQ(Shell(fmt::format("{} -I ihex -O binary {} {}", VELM_OBJCOPY, Quote(dir / "again.hex"),
                              Quote(dir / "again.bin"))),
              0);
    EXPECT_TRUE(test::ReadBytes(dir / "again.bin") == expected);
}

TEST_F(ConvertCommandLine, RawFilePlacedByTheOptions)
{
    std::vector<std::uint8_t> raw(0x300, 0x5A);
    test::WriteFile(dir / "raw.bin", raw);
    // The options come after the file names, one in decimal and one in hexadecimal. The size is
    // smaller than the 0x300-byte file, so only 0x200 bytes may reach the output.
    ASSERT_EQ(Velm("convert " + Quote(dir / "raw.bin") + " " + Quote(dir / "out.hex") +
                   " --address 134230016 --size 0x200"),
              0)
        << Stdout(); // 134230016 is 0x08003000
    std::vector<std::uint8_t> buffer(kImageBufferSize, 0xFF);
    const ImageReadResult read = HexReader::ReadFile(dir / "out.hex", buffer);
    ASSERT_TRUE(read.ok) << read.error;
    EXPECT_EQ(read.base, kFlash);
    EXPECT_EQ(read.size, 0x3200u); // from 0x08000000 to the last byte: HEX holds no filler
    EXPECT_EQ(read.segments.List(), (std::vector<ImageSegment>{{0x3000, 0x200}}));
    EXPECT_TRUE(std::all_of(buffer.begin() + 0x3000, buffer.begin() + 0x3200, [](auto b) { return b == 0x5A; }));
    EXPECT_TRUE(std::all_of(buffer.begin() + 0x3200, buffer.end(), [](auto b) { return b == 0xFF; }));
}

// Data only above the default model's 128 KiB, in two runs with a gap: no
// --model, each input format. HEX and S-record outputs hold exactly the
// input's bytes, so a Download of either erases the sectors the original's
// does; the raw binary starts at the first byte and fills the gap.
TEST_F(ConvertCommandLine, KeepsDataAboveTheDefaultFlashAndTheGaps)
{
    const std::vector<std::uint8_t> low = {1, 2, 3, 4}, high = {5, 6, 7, 8};
    test::ElfFile elf;
    elf.segments = {{1, 0x08020000, 0x08020000, low, 0}, {1, 0x08030000, 0x08030000, high, 0}};
    // The same eight bytes at the same two addresses in every format, so one set of expectations
    // serves all three.
    const std::pair<const char*, std::string> inputs[] = {
        {"in.hex", test::Lines({test::Ela(0x0802), test::Data(0, {1, 2, 3, 4}), test::Ela(0x0803),
                                test::Data(0, {5, 6, 7, 8}), test::kEof})},
        {"in.s37", test::Lines({test::Srec(3, 0x08020000, low), test::Srec(3, 0x08030000, high),
                                test::Srec(7, 0, {})})},
        {"in.elf", elf.Build()},
    };
    const auto load = [](ProgrammingContext& context, const std::filesystem::path& path) {
        context.SelectTargetProfile(0x413);
        test::RecordingPlatform platform;
        EXPECT_TRUE(LoadImageFile(context, platform, path)) << ::testing::PrintToString(platform.log);
    };
    for (const auto& [name, content] : inputs) {
        SCOPED_TRACE(name);
        test::WriteFile(dir / name, content);
        ProgrammingContext original;
        load(original, dir / name);
        // Offsets count from the flash base, so 0x08020000 becomes 0x20000.
        ASSERT_EQ(original.segments.List(), (std::vector<ImageSegment>{{0x20000, 4}, {0x30000, 4}}));
        for (const char* out : {"out.hex", "out.srec"}) {
            SCOPED_TRACE(out);
            ASSERT_EQ(Velm(fmt::format("convert {} {}", Quote(dir / name), Quote(dir / out))), 0) << Stdout();
            EXPECT_TRUE(Stdout().starts_with("Application addresss 0x08020000, checksum ")) << Stdout();
            EXPECT_TRUE(Stdout().ends_with(" bytes from 0x08020000.\n")) << Stdout();
            ProgrammingContext converted;
            load(converted, dir / out);
            // Comparing buffers alone would miss a gap written out as 0xFF bytes, because
            // undefined bytes read as 0xFF too. The segments and the planned sectors would show
            // the difference.
            EXPECT_EQ(converted.segments, original.segments);
            EXPECT_EQ(PlanSectors(converted), PlanSectors(original));
            EXPECT_TRUE(*converted.imageBuffer == *original.imageBuffer);
        }
        ASSERT_EQ(Velm(fmt::format("convert {} {}", Quote(dir / name), Quote(dir / "out.bin"))), 0) << Stdout();
        const std::vector<std::uint8_t> bin = test::ReadBytes(dir / "out.bin");
        // The second run ends 0x10004 bytes after the first begins. A longer file is accepted, and
        // the check must stop the test here because the iterators below reach that far.
        ASSERT_GE(bin.size(), 0x10004u);
        EXPECT_EQ(std::vector<std::uint8_t>(bin.begin(), bin.begin() + 4), low);
        EXPECT_EQ(std::vector<std::uint8_t>(bin.begin() + 0x10000, bin.begin() + 0x10004), high);
        EXPECT_TRUE(std::all_of(bin.begin() + 4, bin.begin() + 0x10000, [](auto b) { return b == 0xFF; }));
    }
}

TEST_F(ConvertCommandLine, ExitStatuses)
{
    test::WriteFile(dir / "ok.bin", std::string(16, '\x01'));
    // The bytes before the checksum add up to 0x0E, whose two's complement is 0xF2. The F3 at the
    // end is therefore wrong by one.
    test::WriteFile(dir / "bad.hex", std::string(":0400000001020304F3\r\n"));
    struct Case {
        std::string args;
        int status;
        std::string out; // expected stdout
    };
    // Status 64 is expected for command lines that cannot be accepted: no digits after 0x, stray
    // letters in a decimal number, a size of 2^32, a negative size, an unknown output extension, a
    // missing output name. These print nothing to stdout. Status 1 is for files that cannot be
    // read or created, with the reason on stdout.
    const Case cases[] = {
        {"convert " + Quote(dir / "ok.bin") + " " + Quote(dir / "x.bin") + " --address 0x", 64, ""},
        {"convert " + Quote(dir / "ok.bin") + " " + Quote(dir / "x.bin") + " --address 12ab", 64, ""},
        {"convert " + Quote(dir / "ok.bin") + " " + Quote(dir / "x.bin") + " --size 0x100000000", 64, ""},
        {"convert " + Quote(dir / "ok.bin") + " " + Quote(dir / "x.bin") + " --size -1", 64, ""},
        {"convert " + Quote(dir / "ok.bin") + " " + Quote(dir / "x.txt"), 64, ""},
        {"convert " + Quote(dir / "ok.bin"), 64, ""},
        {"convert " + Quote(dir / "none.hex") + " " + Quote(dir / "x.bin"), 1,
         "Open " + (dir / "none.hex").string() + " fail.\nNo such file or directory\n"},
        {"convert " + Quote(dir / "bad.hex") + " " + Quote(dir / "x.bin"), 1,
         "Open " + (dir / "bad.hex").string() + " fail.\nline 1: bad checksum 0xF3, expected 0xF2.\n"},
        // The output is looked at before the input is read.
        {"convert " + Quote(dir / "ok.bin") + " " + Quote(dir / "missing" / "x.bin"), 1,
         "Cannot create " + (dir / "missing" / "x.bin").string() + ": No such file or directory.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        EXPECT_EQ(Velm(c.args), c.status);
        EXPECT_EQ(Stdout(), c.out);
    }
    // Checked once after all the cases, which share the directory: no failed conversion may leave
    // an output file behind, even when the input turns out to be bad after the output was looked
    // at.
    EXPECT_FALSE(std::filesystem::exists(dir / "x.bin"));
}

} // namespace
} // namespace velm
