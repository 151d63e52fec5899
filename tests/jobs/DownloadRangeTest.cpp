// SPDX-License-Identifier: Apache-2.0
// Whole Downloads of ordinary image files into a virtual chip whose flash
// already holds data: the host may erase and write only what the image
// defines, and must refuse before the first erase what the chip cannot take.
#include "jobs/JobTestSupport.h"
#include "support/HexText.h"
#include "support/WireOps.h"
#include "image/ImageTestSupport.h"

#include "context/LoadImageFile.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace velm::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes Filled(std::size_t n, std::uint8_t value) { return Bytes(n, value); }

// Pattern data whose first blank bytes are 0xFF, like a dump of a chip with an unused start. The
// blank length must not exceed n, or the fill would run past the end.
Bytes WithBlankStart(std::size_t n, std::size_t blank)
{
    Bytes bytes = Pattern(n, 3);
    std::fill(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(blank), 0xFF);
    return bytes;
}

// One image file, the chip it goes to and the outcome. Cases that must be refused leave sectors
// and expected empty, which makes the test demand untouched flash.
struct RangeCase {
    const char* name;
    std::uint16_t chipId;
    std::string fileName;
    std::string contents;
    std::optional<std::uint32_t> dialogAddress; // answer to the address dialog
    ResultCode code;                            // the load's failure counts as 1, as velm exits
    std::vector<std::uint16_t> sectors;         // erased, in order
    std::vector<Block> expected;                // what flash must hold afterwards
    std::string line;                           // a log line that must be there ("" for none)
    std::optional<std::uint8_t> sizeByte = {};  // what the chip reports of its flash, when not the model's
};

// GoogleTest finds this by argument-dependent lookup and prints the name; otherwise it would dump
// the raw bytes of the struct.
void PrintTo(const RangeCase& c, std::ostream* os) { *os << c.name; }

// Turns bytes into the contents of a raw .bin file. The iterator pair keeps zero bytes, which a C
// string would end at.
std::string Str(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

std::vector<RangeCase> Cases()
{
    constexpr std::uint16_t A = 0x448;
    constexpr std::uint16_t B = 0x413;
    const Bytes app = Pattern(0x1000, 1);
    // 0x1000 bytes: half of one 8 KiB sector on chip A, but two whole 2 KiB sectors on chip B.
    const Bytes tail = Pattern(0x1C000, 2); // 0x08004000 up to the end of a 128 KiB flash
    // 0x4000 + 0x1C000 = 0x20000, so the data ends exactly at the last byte of flash, in sector
    // 15.
    const Bytes dump = WithBlankStart(0x20000, 0x2000);
    const Bytes low = Pattern(0x100, 4);
    // A full 128 KiB with sector 0 all 0xFF. That sector is still expected among the erased ones,
    // since the file defines it as blank and old contents must not survive; its 32 pages are not
    // written.
    const Bytes high = Pattern(0x100, 5);
    const Bytes small = Pattern(0x40, 6);
    // Fills the whole flash of chip B, three times what chip A holds.
    const Bytes big = Pattern(0x60000, 7);
    const Bytes seg0 = Pattern(16, 8);
    const Bytes seg1 = Pattern(16, 9);
    // Segment 0x0100 counts in units of 16 bytes, so the second data record lands at 0x1000. The
    // file holds no flash address; the dialog's 0x08000000 is added, giving 0x08001000, which is
    // still in sector 0.
    const std::string type02 = Lines({Data(0x0000, {seg0[0], seg0[1], seg0[2], seg0[3], seg0[4], seg0[5], seg0[6],
                                                    seg0[7], seg0[8], seg0[9], seg0[10], seg0[11], seg0[12], seg0[13],
                                                    seg0[14], seg0[15]}),
                                      Record(0x02, 0, {0x01, 0x00}), // segment 0x0100: address 0x1000
                                      Data(0x0000, {seg1[0], seg1[1], seg1[2], seg1[3], seg1[4], seg1[5], seg1[6],
                                                    seg1[7], seg1[8], seg1[9], seg1[10], seg1[11], seg1[12], seg1[13],
                                                    seg1[14], seg1[15]}),
                                      Record(0x03, 0, {0, 0, 0, 0}), kEof});
    const std::string outOfBounds = "In application programming aborted due to an out of bounds address.";
    // Sectors follow from (address - 0x08000000) / sector size. On chip A 0x08004000 gives 0x4000
    // / 0x2000 = 2, and 0x0801C000 gives 14, with 1 to 13 between the two segments left alone. On
    // chip B 0x4000 / 0x800 = 8, and 0x5F800 / 0x800 = 191, the last one. OutOfBounds comes from
    // the job, after the file has loaded; a file that does not load gives Failed.
    return {
        {"GapAfterBootloader", A, "app.hex", HexOf({{0x08004000, app}}), {}, rc::Ok, {2}, {{0x08004000, app}}, ""},
        {"ApplicationToTheEndOfFlash", A, "app.hex", HexOf({{0x08004000, tail}}), {}, rc::Ok,
         {2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, {{0x08004000, tail}}, ""},
        {"DumpWithBlankFirstSector", A, "dump.bin", Str(dump), 0x08000000, rc::Ok,
         {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, {{0x08000000, dump}}, ""},
        {"TwoFarApartSegments", A, "two.hex", HexOf({{0x08000000, low}, {0x0801C000, high}}), {}, rc::Ok, {0, 14},
         {{0x08000000, low}, {0x0801C000, high}}, ""},
        {"DataBeyondFlash", A, "far.hex", HexOf({{0x08030000, small}}), {}, rc::OutOfBounds, {}, {},
         "Image data 08030000H-0803003FH does not fit the flash 08000000H-0801FFFFH: this chip has no memory at "
         "08030000H."},
        {"ImageLargerThanTheChip", A, "big.bin", Str(big), 0x08000000, rc::OutOfBounds, {}, {},
         "Image data 08000000H-0805FFFFH does not fit the flash 08000000H-0801FFFFH: it runs past the end of this "
         "chip's flash."},
        {"Sram", A, "ram.hex", HexOf({{0x20000000, small}}), {}, rc::OutOfBounds, {}, {},
         "Image data 20000000H-2000003FH does not fit the flash 08000000H-0801FFFFH: it reaches SRAM."},
        {"SystemMemory", A, "sys.hex", HexOf({{0x1FFF0000, small}}), {}, rc::OutOfBounds, {}, {},
         "Image data 1FFF0000H-1FFF003FH does not fit the flash 08000000H-0801FFFFH: it reaches system memory."},
        {"OptionBytes", A, "opt.hex", HexOf({{0x1FFF3100, Filled(32, 0x55)}}), {}, rc::OutOfBounds, {}, {},
         "Image data 1FFF3100H-1FFF311FH does not fit the flash 08000000H-0801FFFFH: it reaches the option bytes."},
        {"PlacedInSram", A, "ram.bin", Str(small), 0x20000000, rc::OutOfBounds, {}, {}, outOfBounds},
        {"EmptyFile", A, "empty.hex", "", {}, rc::Failed, {}, {}, ""},
        {"EofOnly", A, "eof.hex", ":00000001FF\r\n", {}, rc::Failed, {}, {}, ""},
        {"NotHex", A, "text.hex", "Hello, world.\nThis is not a HEX file.\n", {}, rc::Failed, {}, {}, ""},
        {"Type02Records", A, "seg.hex", type02, 0x08000000, rc::Ok, {0},
         {{0x08000000, seg0}, {0x08001000, seg1}}, ""},
        {"UnalignedRawAddress", A, "raw.bin", Str(small), 0x08000080, rc::Failed, {}, {}, ""},
        {"B200GapAfterBootloader", B, "app.hex", HexOf({{0x08004000, app}}), {}, rc::Ok, {8, 9},
         {{0x08004000, app}}, ""},
        {"B200ApplicationToTheEndOfFlash", B, "end.hex", HexOf({{0x0805F800, Pattern(0x800, 3)}}), {}, rc::Ok,
         {191}, {{0x0805F800, Pattern(0x800, 3)}}, ""},
        {"B200DataBeyondTheBuffer", B, "far.hex", HexOf({{0x08060000, small}}), {}, rc::Failed, {}, {},
         "line 2: data at 0x08060000 lies beyond the 0x60000-byte image buffer."},
        {"B200ReportingLessFlash", B, "far.hex", HexOf({{0x08040000, small}}), {}, rc::OutOfBounds, {}, {},
         "Image data 08040000H-0804003FH does not fit the flash 08000000H-0803FFFFH: it runs past the end of this "
         "chip's flash.",
         0x6F},
        {"B200OptionBytes", B, "opt.hex", HexOf({{0x1FFF5000, Filled(16, 0x55)}}), {}, rc::OutOfBounds, {}, {},
         "Image data 1FFF5000H-1FFF500FH does not fit the flash 08000000H-0805FFFFH: it reaches the option bytes."},
    };
}

class DownloadRangeTest : public ::testing::TestWithParam<RangeCase> {};

// Loads the file, runs the job and checks the result twice: by the commands seen on the bus and by
// the whole flash compared with a model built here.
TEST_P(DownloadRangeTest, TouchesOnlyTheImage)
{
    const RangeCase& c = GetParam();
    sim::SimBus bus;
    auto chip = bus.Attach(c.chipId);
    RecordingPlatform platform;
    ProgrammingContext context;
    // The profile must be that of the attached chip, and it has to be selected before the load,
    // because the file is placed in the buffer sized for it.
    context.SelectTargetProfile(c.chipId);
    JobRunner runner(context, platform, bus);

    // Flash that already holds something, never 0xFF, so that an erase shows.
    const std::uint32_t flashSize = c.chipId == 0x448 ? 0x20000 : 0x60000;
    const std::uint32_t sectorSize = c.chipId == 0x448 ? 0x2000 : 0x800;
    Bytes before = Pattern(flashSize, 11);
    // Replaces 0xFF by 0x5A so that no byte looks erased beforehand; an erase outside the image
    // then shows at any address.
    std::replace(before.begin(), before.end(), std::uint8_t{0xFF}, std::uint8_t{0x5A});
    ASSERT_TRUE(chip->Poke(kFlashBase, before));
    // Changes what the chip reports, not flashSize: the comparison below still covers the model's
    // full flash.
    if (c.sizeByte)
        chip->SetSizeByte(*c.sizeByte);

    TempDir dir;
    WriteFile(dir / c.fileName, c.contents);
    platform.dialogAddress = c.dialogAddress;
    // Drops earlier traffic, so that the decoded operations belong to this load and job.
    bus.Recorder().Clear();

    // Stays Failed if the load fails, in which case no job runs and the wire checks below must
    // find nothing.
    ResultCode result = rc::Failed;
    if (LoadImageFile(context, platform, dir / c.fileName)) {
        context.jobKind = Operation::TargetDownload;
        result = runner.RunJob();
    }
    EXPECT_EQ(result, c.code);
    if (!c.line.empty()) {
        EXPECT_NE(std::find(platform.log.begin(), platform.log.end(), c.line), platform.log.end())
            << ::testing::PrintToString(platform.log);
    }

    const WireOps ops = WireOps::Decode(bus.Recorder().Packets());
    // Order counts here, not just membership. For a refused image the list is empty, which shows
    // that the refusal came before the first erase.
    EXPECT_EQ(ops.erasedSectors, c.sectors);
    EXPECT_EQ(ops.massErases, 0);

    // Expected flash: erased sectors blank, then the image's bytes on top.
    Bytes want = before;
    for (const std::uint16_t sector : c.sectors)
        std::fill_n(want.begin() + std::ptrdiff_t{sector} * sectorSize, sectorSize, 0xFF);
    // Start addresses of the 256-byte pages that hold at least one byte other than 0xFF; an
    // address such as 0x08004012 rounds down to 0x08004000. Blank pages stay out, as the host must
    // not write them.
    std::set<std::uint32_t> pagesWithData;
    for (const Block& block : c.expected) {
        std::copy(block.bytes.begin(), block.bytes.end(), want.begin() + (block.address - kFlashBase));
        for (std::size_t i = 0; i < block.bytes.size(); ++i)
            if (block.bytes[i] != 0xFF)
                pagesWithData.insert(static_cast<std::uint32_t>((block.address + i) & ~0xFFu));
    }
    const Bytes after = chip->Peek(kFlashBase, flashSize);
    // Must stop the test on unequal sizes: std::mismatch below is given no end for want and would
    // read past it.
    ASSERT_EQ(after.size(), want.size());
    // Compares the whole flash, so a stray change far from the image is found as well as a wrong
    // byte within it.
    const auto diff = std::mismatch(after.begin(), after.end(), want.begin());
    EXPECT_TRUE(diff.first == after.end()) << fmt::format(
        "first difference at {:08X}H: flash {:02X}, expected {:02X}", kFlashBase + (diff.first - after.begin()),
        diff.first == after.end() ? 0 : *diff.first, diff.first == after.end() ? 0 : *diff.second);

    // Every write is a page (or part of one) that holds image data, each written once.
    std::set<std::uint32_t> written;
    // Pages are compared, not exact addresses, so a write may start within its page. The insert
    // reports false for a page seen before, which also catches one page split over two writes.
    for (const auto& write : ops.writes) {
        EXPECT_TRUE(pagesWithData.count(write.address & ~0xFFu)) << fmt::format("write at {:08X}H", write.address);
        EXPECT_TRUE(written.insert(write.address & ~0xFFu).second) << fmt::format("{:08X}H twice", write.address);
    }
    // The loop rules out extra pages; this equality also finds a page with data that was never
    // written.
    EXPECT_EQ(written, pagesWithData);
}

// The case names become test name suffixes, so a new case needs a unique name of letters, digits
// or underscores.
INSTANTIATE_TEST_SUITE_P(Images, DownloadRangeTest, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace velm::test
