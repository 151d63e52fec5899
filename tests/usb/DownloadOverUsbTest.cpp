// SPDX-License-Identifier: Apache-2.0
// A whole Download job through the libusb backend: the job runner connects,
// erases, programs and verifies a virtual chip behind an emulated device.

#include "UsbTestSupport.h"
#include "device/ResultCode.h"
#include "host/BoardJob.h"
#include "host/TextEventSink.h"
#include "jobs/JobRunner.h"
#include "sim/VirtualChip.h"
#include "support/HexText.h"
#include "support/WireOps.h"
#include "image/ImageTestSupport.h"
#include "context/LoadImageFile.h"
#include "chip/DeviceListing.h"
#include "context/ProgrammingContext.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <vector>

namespace velm::usbtest {
namespace {

using Chip = sim::VirtualChip;

constexpr std::uint32_t kFlashBase = 0x08000000;
constexpr std::uint32_t kPageSize = 256;
// Five pages are 1280 bytes, less than one 0x800-byte sector, so a single sector erase covers the
// whole image.
constexpr std::uint32_t kPages = 5;
constexpr std::uint32_t kBlankPage = 2; // all 0xFF: nothing to write or check there
// A command goes out as its byte followed by the complement: 0x31 as 31 CE, 0x11 as 11 EE.
// FlashAddressesOf matches on that pair.
constexpr std::uint8_t kWriteMemory = 0x31;
constexpr std::uint8_t kReadMemory = 0x11;

// The address packet that follows each `opcode` command on the wire, for
// addresses inside the flash.
std::vector<std::uint32_t> FlashAddressesOf(const std::vector<WirePacket>& wire, std::uint8_t opcode)
{
    std::vector<std::uint32_t> addresses;
    // True while the packet just seen was the wanted command, so the next long enough OUT packet
    // is read as its address.
    bool next = false;
    for (const WirePacket& packet : wire) {
        // IN packets and OUT packets under five bytes are passed over without clearing `next`, so
        // an answer arriving between a command and its address does not break the pairing.
        if (!packet.out || packet.bytes.size() < 5)
            continue;
        if (next) {
            // The address is sent most significant byte first: 08 00 01 00 gives 0x08000100, the
            // second page.
            const std::uint32_t address = std::uint32_t{packet.bytes[0]} << 24 | std::uint32_t{packet.bytes[1]} << 16 |
                                          std::uint32_t{packet.bytes[2]} << 8 | packet.bytes[3];
            // Only addresses in the 1 MiB from the flash base are kept. Accesses elsewhere, which
            // may use the same commands, would otherwise spoil the comparison with the page list.
            if (address >= kFlashBase && address < kFlashBase + 0x100000)
                addresses.push_back(address);
            // Cleared even when the address was dropped. The `continue` then keeps address bytes
            // from being tested as a command themselves.
            next = false;
            continue;
        }
        next = packet.bytes[0] == opcode && packet.bytes[1] == static_cast<std::uint8_t>(opcode ^ 0xFF);
    }
    return addresses;
}

class DownloadOverUsbTest : public UsbPathTest {
protected:
    void SetUp() override
    {
        UsbPathTest::SetUp();
        // A skip or fatal failure in the base SetUp only leaves that function, so it has to be
        // checked here before the bus is used.
        if (IsSkipped() || HasFatalFailure())
            return;
        device_ = &bus_.Add(kVelmB200, responder_);
        context_.SelectTargetProfile(kVelmB200);
        context_.imageOffset = 0;
        context_.imageSize = kPages * kPageSize;
        context_.segments.Add(0, kPages * kPageSize);
        context_.eraseMode = EraseMode::Sectors;
        context_.programEnabled = true;
        context_.verifyEnabled = true;
        context_.optionBytesEnabled = false;
        context_.runAppEnabled = false;
        context_.jobKind = Operation::TargetDownload;
        // 13 is odd, so each 256-byte page holds every byte value once (7, 20, 33, ...) and no
        // page is blank until the next statement makes one so.
        for (std::uint32_t i = 0; i < context_.imageSize; ++i)
            (*context_.imageBuffer)[i] = static_cast<std::uint8_t>(i * 13 + 7);
        std::fill_n(context_.imageBuffer->begin() + kBlankPage * kPageSize, kPageSize, std::uint8_t{0xFF});
        // Old contents everywhere, so that only the erase leaves the blank page blank.
        chip_.Poke(kFlashBase, std::vector<std::uint8_t>(context_.imageSize, 0x5A));
    }

    // Reads the buffer at the time of the call, so after a test changes the image this returns the
    // new contents.
    std::vector<std::uint8_t> Image() const
    {
        return {context_.imageBuffer->begin(), context_.imageBuffer->begin() + context_.imageSize};
    }

    // The pages that must appear on the wire, in ascending order: 0x08000000, 0x08000100,
    // 0x08000300 and 0x08000400. The same list serves for writes and for verify reads, since both
    // leave out the blank page.
    std::vector<std::uint32_t> ProgrammedPages() const
    {
        std::vector<std::uint32_t> pages;
        for (std::uint32_t p = 0; p < kPages; ++p)
            if (p != kBlankPage)
                pages.push_back(kFlashBase + p * kPageSize);
        return pages;
    }

    // Matches a whole log line exactly, not a part of one.
    bool LogHas(const std::string& line) const
    {
        return std::find(platform_.log.begin(), platform_.log.end(), line) != platform_.log.end();
    }

    // chip_ has to stay declared before responder_, whose initialiser takes it.
    Chip chip_{kVelmB200, 1};
    ChipResponder<Chip> responder_{chip_};
    // Owned by bus_, and null until SetUp has added the device.
    EmulatedDevice* device_ = nullptr;
    QuietPlatform platform_;
    ProgrammingContext context_;
};

TEST_F(DownloadOverUsbTest, ImageLandsInFlashAndTheBlankPageIsNeverWritten)
{
    JobRunner runner(context_, platform_, Backend());

    ASSERT_EQ(runner.RunJob(), rc::Ok);

    EXPECT_EQ(chip_.Peek(kFlashBase, context_.imageSize), Image());
    EXPECT_EQ(chip_.Counters().writes, kPages - 1);
    EXPECT_EQ(chip_.Counters().erases, 1u);
    const std::vector<WirePacket> wire = device_->Packets();
    // Compares order as well as content: a page written twice, out of turn or not at all fails
    // here, even if the flash ends up right.
    EXPECT_EQ(FlashAddressesOf(wire, kWriteMemory), ProgrammedPages());
    EXPECT_EQ(FlashAddressesOf(wire, kReadMemory), ProgrammedPages());
    EXPECT_TRUE(LogHas("EraseSector Done."));
    EXPECT_TRUE(LogHas("Programming Done."));
    EXPECT_TRUE(LogHas("Verify OK."));
    EXPECT_TRUE(platform_.questions.empty());
    EXPECT_FALSE(device_->InterfaceClaimed()); // released at the job's end
}

// Runs the same runner twice against one chip, which is still synchronised from the first job when
// the second one connects.
TEST_F(DownloadOverUsbTest, SecondDownloadReconnectsToTheSynchronisedChip)
{
    JobRunner runner(context_, platform_, Backend());
    ASSERT_EQ(runner.RunJob(), rc::Ok);
    ASSERT_TRUE(chip_.Synchronised());

    // Different data the second time, so that the outcome is not the first run's.
    for (std::uint32_t i = 0; i < context_.imageSize; ++i)
        if (i / kPageSize != kBlankPage)
            (*context_.imageBuffer)[i] = static_cast<std::uint8_t>(~(*context_.imageBuffer)[i]);
    // Without this the log checks below could be met by lines from the first run.
    platform_.log.clear();

    ASSERT_EQ(runner.RunJob(), rc::Ok);

    EXPECT_EQ(chip_.Peek(kFlashBase, context_.imageSize), Image());
    // The counter runs on across both jobs: four pages each, eight in all. The blank page was left
    // out of the inversion above, as turning it into zeros would add a ninth write.
    EXPECT_EQ(chip_.Counters().writes, 2 * (kPages - 1));
    EXPECT_TRUE(LogHas("Programming Done."));
    EXPECT_TRUE(LogHas("Verify OK."));
}

// The core of the image-range table over real libusb: only the sectors and
// pages that hold the image's bytes are touched, and what the chip cannot
// take is refused before anything is erased.
struct UsbRangeCase {
    const char* name;
    std::vector<test::Block> blocks;
    ResultCode code;
    // Sector numbers count 0x800-byte steps from the flash base. When the job is refused, this and
    // `writes` are empty.
    std::vector<std::uint16_t> sectors;
    std::vector<std::uint32_t> writes;
    std::optional<std::uint8_t> sizeByte = {}; // what the chip reports of its flash, when not the model's
};

class UsbRangeTest : public UsbPathTest, public ::testing::WithParamInterface<UsbRangeCase> {};

TEST_P(UsbRangeTest, TouchesOnlyTheImage)
{
    if (IsSkipped() || HasFatalFailure())
        return;
    const UsbRangeCase& c = GetParam();
    Chip chip(kVelmB200, 1);
    ChipResponder<Chip> responder(chip);
    EmulatedDevice& device = bus_.Add(kVelmB200, responder);
    // 0x60000 bytes are 384 KiB, or 192 sectors, so the comparison at the end covers the model's
    // whole flash and not just the image.
    const std::vector<std::uint8_t> before(0x60000, 0x5A);
    chip.Poke(kFlashBase, before);
    // Set before the job runs, so that the job meets the changed size when it connects.
    if (c.sizeByte)
        chip.SetSizeByte(*c.sizeByte);

    QuietPlatform platform;
    ProgrammingContext context;
    context.SelectTargetProfile(kVelmB200);
    test::TempDir dir;
    // The image goes through a real HEX file, so the ranges the job works on come from the loader
    // and are not set by hand.
    test::WriteFile(dir / "image.hex", test::HexOf(c.blocks));
    ASSERT_TRUE(LoadImageFile(context, platform, dir / "image.hex"));
    context.jobKind = Operation::TargetDownload;
    JobRunner runner(context, platform, Backend());

    EXPECT_EQ(runner.RunJob(), c.code);

    std::vector<std::vector<std::uint8_t>> out;
    for (const WirePacket& packet : device.Packets())
        if (packet.out)
            out.push_back(packet.bytes);
    const test::WireOps ops = test::WireOps::DecodeOut(out);
    EXPECT_EQ(ops.erasedSectors, c.sectors);
    std::vector<std::uint32_t> writes;
    for (const auto& write : ops.writes)
        writes.push_back(write.address);
    EXPECT_EQ(writes, c.writes);

    // Builds the expected flash in the order the chip changes: old bytes, then erased sectors,
    // then image data. For GapAfterBootloader, sector 8 becomes 0xFF from offset 0x4000 to 0x47FF,
    // then its first 0x200 bytes become 0x42 and the rest stay 0xFF. A refused job has no sectors
    // and copies no blocks, so the old contents must survive untouched.
    std::vector<std::uint8_t> want = before;
    for (const std::uint16_t sector : c.sectors)
        std::fill_n(want.begin() + sector * 0x800, 0x800, std::uint8_t{0xFF});
    if (c.code == rc::Ok)
        for (const test::Block& block : c.blocks)
            std::copy(block.bytes.begin(), block.bytes.end(), want.begin() + (block.address - kFlashBase));
    // Compared with == inside EXPECT_TRUE, so a mismatch prints the message and not two dumps of
    // 384 KiB.
    EXPECT_TRUE(chip.Peek(kFlashBase, want.size()) == want) << "flash outside the image changed";
}

// Sector numbers follow from the addresses: 0x08004000 is 0x4000 past the base, and 0x4000 / 0x800
// = 8; 0x0805F800 gives 0x5F800 / 0x800 = 191, the last sector of the 384 KiB. In the third case
// 0x08040000 is the first byte past 256 KiB.
INSTANTIATE_TEST_SUITE_P(
    Images, UsbRangeTest,
    ::testing::Values(
        UsbRangeCase{"GapAfterBootloader", {{0x08004000, std::vector<std::uint8_t>(0x200, 0x42)}}, rc::Ok, {8},
                     {0x08004000, 0x08004100}},
        UsbRangeCase{"TwoFarApartSegments",
                     {{0x08000000, std::vector<std::uint8_t>(0x100, 0x11)},
                      {0x0805F800, std::vector<std::uint8_t>(0x100, 0x22)}},
                     rc::Ok,
                     {0, 191},
                     {0x08000000, 0x0805F800}},
        // The chip says it has 256 KiB of its model's 384.
        UsbRangeCase{"DataBeyondTheChipsFlash", {{0x08040000, std::vector<std::uint8_t>(0x40, 0x33)}}, rc::OutOfBounds,
                     {}, {}, 0x6F},
        UsbRangeCase{"OptionBytes", {{0x1FFF5000, std::vector<std::uint8_t>(16, 0x55)}}, rc::OutOfBounds, {}, {}}),
    [](const auto& info) { return std::string(info.param.name); });


// `--all` through real libusb: three emulated boards of both models, each with
// its own worker, all programmed at once; every board gets the image and the
// run names three distinct ports.
TEST_F(UsbPathTest, AllBoardsAtOnce)
{
    if (IsSkipped() || HasFatalFailure())
        return;
    const std::uint16_t models[] = {kVelmA100, kVelmB200, kVelmA100};
    // Chips and responders are held by pointer so that their addresses stay the same while the
    // vectors grow; the emulated devices keep using the responders.
    std::vector<std::unique_ptr<Chip>> chips;
    std::vector<std::unique_ptr<ChipResponder<Chip>>> responders;
    for (std::size_t i = 0; i < std::size(models); ++i) {
        chips.push_back(std::make_unique<Chip>(models[i], static_cast<std::uint32_t>(i + 1)));
        responders.push_back(std::make_unique<ChipResponder<Chip>>(*chips.back()));
        bus_.Add(models[i], *responders.back());
    }
    // 6208 bytes: 24 full pages of 256 and a last one with only 64 bytes, so the image does not
    // end on a page boundary.
    std::vector<std::uint8_t> image(3 * 0x800 + 0x40);
    for (std::size_t i = 0; i < image.size(); ++i)
        image[i] = static_cast<std::uint8_t>(i * 7 + 1);
    test::TempDir dir;
    test::WriteFile(dir / "image.hex", test::HexOf({{kFlashBase, image}}));

    host::BoardJob job;
    job.command = "download";
    job.jobKind = Operation::TargetDownload;
    job.image = dir / "image.hex";
    // The lambda carries its own copy of the path, and reports a failed load through `error`,
    // which the assertion on Prepare prints.
    job.prepare = [path = *job.image](ProgrammingContext& context, Platform& platform, std::string& error) {
        if (LoadImageFile(context, platform, path))
            return true;
        error = "no image";
        return false;
    };
    std::ostringstream text;
    // One sink serves all three runs, so their lines share one text and are told apart by the port
    // in brackets.
    host::TextEventSink sink(text);
    std::vector<std::unique_ptr<host::BoardJobRun>> runs;
    const std::vector<DeviceEntry> entries = ListDeviceEntries(Backend());
    ASSERT_EQ(entries.size(), 3u);
    // Every run is prepared before any starts, so a bad image stops the test with no board
    // touched.
    for (std::size_t i = 0; i < entries.size(); ++i) {
        runs.push_back(std::make_unique<host::BoardJobRun>(Backend(), job, entries[i], static_cast<int>(i), sink));
        std::string error;
        ASSERT_TRUE(runs.back()->Prepare(error)) << error;
    }

    const std::vector<host::BoardOutcome> outcomes = host::RunBoardsInParallel(runs, nullptr);

    ASSERT_EQ(outcomes.size(), 3u);
    // A set drops duplicates, so a size of three proves that no two outcomes name the same port.
    std::set<std::string> ports;
    for (const host::BoardOutcome& outcome : outcomes) {
        SCOPED_TRACE(outcome.port);
        EXPECT_EQ(outcome.code, rc::Ok) << outcome.message;
        EXPECT_EQ(outcome.uid.size(), 24u);
        ports.insert(outcome.port);
        EXPECT_NE(text.str().find("[" + outcome.port + "] Verify OK."), std::string::npos);
    }
    EXPECT_EQ(ports.size(), 3u);
    // Checks the chips themselves, with no need to know which port belongs to which chip.
    for (const auto& chip : chips)
        EXPECT_TRUE(chip->Peek(kFlashBase, image.size()) == image) << "a board missed the image";
    EXPECT_EQ(host::FirstFailure(outcomes), rc::Ok);
}

} // namespace
} // namespace velm::usbtest
