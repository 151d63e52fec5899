// SPDX-License-Identifier: Apache-2.0
// Re-flashing a chip that already holds most of the image: what matches is
// neither erased, nor programmed, nor verified, and everything else is.
#include "jobs/JobTestSupport.h"
#include "support/WireOps.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace velm::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t kSector = 0x2000; // VelmA100
constexpr std::uint32_t kImageBytes = 3 * kSector;

struct SkipCase {
    const char* name;
    EraseMode mode;
    std::uint32_t imageBytes;                 // from 0x08000000
    std::function<void(Bytes& flash)> before; // starts as the image, then other data
    bool readProtected;
    std::vector<std::uint16_t> erased;
    std::vector<std::uint32_t> writtenPages; // addresses
    std::string line;
};

void PrintTo(const SkipCase& c, std::ostream* os) { *os << c.name; }

std::vector<std::uint32_t> PagesOf(std::uint32_t from, std::uint32_t bytes)
{
    std::vector<std::uint32_t> pages;
    for (std::uint32_t a = from; a < from + bytes; a += 256)
        pages.push_back(kFlashBase + a);
    return pages;
}

std::vector<SkipCase> Cases()
{
    return {
        {"IdenticalImage", EraseMode::Sectors, kImageBytes, [](Bytes&) {}, false, {}, {},
         "3 of 3 sectors already held the image."},
        {"OneSectorChanged", EraseMode::Sectors, kImageBytes, [](Bytes& f) { f[kSector + 0x123] ^= 0x40; }, false,
         {1}, PagesOf(kSector, kSector), "2 of 3 sectors already held the image."},
        {"OneByteInTheLastPage", EraseMode::Sectors, kImageBytes, [](Bytes& f) { f[kImageBytes - 1] ^= 0x01; }, false,
         {2}, PagesOf(2 * kSector, kSector), "2 of 3 sectors already held the image."},
        // The image covers half of sector 0; the other half holds data of
        // another program, which an erase would destroy.
        {"OtherBytesOfAMatchingSector", EraseMode::Sectors, kSector / 2,
         [](Bytes& f) { std::fill(f.begin() + kSector / 2, f.begin() + kSector, 0x3C); }, false, {}, {},
         "1 of 1 sectors already held the image."},
        {"NoEraseWritesOnlyTheDifferingPage", EraseMode::DoNotErase, kImageBytes,
         [](Bytes& f) { std::fill_n(f.begin() + 0x300, 256, 0xFF); }, false, {}, PagesOf(0x300, 256),
         "2 of 3 sectors already held the image."},
        // Unprotecting erases everything, so nothing matches any more.
        {"ReadProtectedChip", EraseMode::Sectors, kImageBytes, [](Bytes&) {}, true, {0, 1, 2},
         PagesOf(0, kImageBytes), "0 of 3 sectors already held the image."},
    };
}

class SkipUnchangedTest : public JobFixture, public ::testing::WithParamInterface<SkipCase> {};

TEST_P(SkipUnchangedTest, LeavesAloneWhatTheChipHolds)
{
    const SkipCase& c = GetParam();
    const Bytes image = Pattern(c.imageBytes, 5);
    PlaceImage(0, image, c.imageBytes);
    context.eraseMode = c.mode;
    context.skipUnchanged = true;

    // The chip holds the image, then other data up to the flash's end.
    Bytes flash = Pattern(0x20000, 9);
    std::replace(flash.begin(), flash.end(), std::uint8_t{0xFF}, std::uint8_t{0xA5});
    std::copy(image.begin(), image.end(), flash.begin());
    c.before(flash);
    ASSERT_TRUE(chip->Poke(kFlashBase, flash));
    if (c.readProtected) {
        chip->SetReadProtected(true);
        platform.answers = {true};
    }
    bus.Recorder().Clear();

    ASSERT_EQ(Run(Operation::TargetDownload), rc::Ok) << ::testing::PrintToString(platform.log);

    const WireOps ops = WireOps::Decode(bus.Recorder().Packets());
    EXPECT_EQ(ops.erasedSectors, c.erased);
    EXPECT_EQ(ops.massErases, 0);
    std::vector<std::uint32_t> written;
    for (const auto& w : ops.writes)
        written.push_back(w.address);
    EXPECT_EQ(written, c.writtenPages);
    std::vector<std::string> steps = {c.line};
    if (c.mode == EraseMode::Sectors)
        steps.push_back("EraseSector Done.");
    steps.insert(steps.end(), {"Programming Done.", "Verify OK."});
    ExpectLog(JobLog(Operation::TargetDownload, steps));

    // The image is in flash; every other byte is as it was, except in erased sectors.
    Bytes want = c.readProtected ? Bytes(0x20000, 0xFF) : flash;
    for (const std::uint16_t sector : c.erased)
        std::fill_n(want.begin() + sector * kSector, kSector, 0xFF);
    std::copy(image.begin(), image.end(), want.begin());
    EXPECT_TRUE(Flash(0, 0x20000) == want);
    // The segments are the image's again for the next job.
    EXPECT_EQ(context.segments.DefinedBytes(), c.imageBytes);
}

INSTANTIATE_TEST_SUITE_P(Rows, SkipUnchangedTest, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace velm::test
