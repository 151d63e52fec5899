// SPDX-License-Identifier: Apache-2.0
// Whole jobs against a virtual chip: what the user reads in the log, what the
// bar shows, and above all what ends up in the chip's flash.
#include "jobs/JobTestSupport.h"

#include "jobs/FlashSteps.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace velm::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Page unit that the expected write counts below are worked out in; 0x4000 bytes of image make 64
// pages.
constexpr std::uint32_t kPage = 256;

// The lines of a clean Download that erases sectors.
const std::vector<std::string> kSectorDownloadSteps = {"EraseSector Done.", "Programming Done.", "Verify OK."};

class DownloadJobTest : public JobFixture {
protected:
    // A fixed UID, so that the log test below can spell out its line as a literal instead of
    // working it out from the chip.
    DownloadJobTest()
    {
        chip->SetUniqueId({0x30, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3A, 0x3B});
    }

    // Two sectors of data with an all-0xFF page at 0x100.
    Bytes TwoSectorImage()
    {
        Bytes image = Pattern(0x4000);
        // Fills offsets 0x100 to 0x1FF, page 1 of sector 0. The erased state of flash is 0xFF, so
        // this page has nothing to program and gives the tests a gap inside the image.
        std::fill(image.begin() + kPage, image.begin() + 2 * kPage, 0xFF);
        return image;
    }
};

TEST_F(DownloadJobTest, CleanDownloadLogsEveryLineAndProgramsTheChip)
{
    const Bytes image = TwoSectorImage();
    PlaceImage(0, image, 0x4000);

    // ASSERT rather than EXPECT: after a failed job the log, flash and event checks below would
    // only add noise.
    ASSERT_EQ(Run(Operation::TargetDownload), rc::Ok);

    const std::vector<std::string> expected = {
        "Start TargetDownload at 10:11:12",
        "Getting option bytes successfully!",
        "AA D8 55 27 FF FF FF FF 1F 00 E0 FF FF FF FF FF \r\nFF FF FF FF FF FF FF FF FF FF 00 00 FF FF FF FF ",
        "Getting flash and sram size successfully!\r\nFlash size 128KB, Sram size 16KB.",
        "Getting UID successfully!",
        "30 31 32 33 34 35 36 37 38 39 3A 3B ",
        "EraseSector Done.",
        "Programming Done.",
        "Verify OK.",
        "TargetDownload finished at 10:11:12",
    };
    // Checks the JobLog helper against lines written out by hand. Other tests in this file take
    // their expected log from JobLog, so a mistake in the helper has to show up here.
    EXPECT_EQ(JobLog(Operation::TargetDownload, kSectorDownloadSteps), expected) << "the fixture's own account";
    ExpectLog(expected);
    EXPECT_EQ(Flash(0, image.size()), image);
    // 0x4000 / 256 gives 64 pages; less the blank one, 63 writes. The bar still counts 64, because
    // skipped pages advance it too.
    EXPECT_EQ(chip->Counters().writes, 0x4000 / kPage - 1) << "the all-0xFF page is not written";
    EXPECT_EQ(context.device, nullptr);
    EXPECT_EQ(platform.ints.at("UsbPort"), 0);

    // The frame around the steps: controls off, log cleared, grey bar, then green PASS on the full bar.
    const std::vector<std::string> head(platform.events.begin(), platform.events.begin() + 4);
    EXPECT_EQ(head, (std::vector<std::string>{"enable 0", "clear", "caption ", "background 235,235,235"}));
    const std::vector<std::string> tail(platform.events.end() - 4, platform.events.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"caption PASS", "background 0,155,0", "pos 64", "enable 1"}));
    // Program and verify each count the 64 pages from 0 and end on the full bar.
    EXPECT_EQ(platform.EventsStartingWith("range "), (std::vector<std::string>{"range 64", "range 64"}));
    // The first page is at the flash base and the last one at 63 * 0x100 = 0x3F00, so the captions
    // show page start addresses, not the end of the range.
    EXPECT_EQ(platform.EventsStartingWith("caption Program: ").front(), "caption Program: 08000000H");
    EXPECT_EQ(platform.EventsStartingWith("caption Verify: ").back(), "caption Verify: 08003F00H");
}

// One erase mode and what it leaves of junk bytes planted before the job. The two flags differ
// because a sector erase reaches the gap inside the image but not the sectors beyond it.
struct EraseCase {
    const char* name;
    EraseMode mode;
    bool junkOutsideSurvives;
    bool junkInGapSurvives; // the image's all-0xFF page is neither written nor verified
};

// Takes the virtual chip and the image helper from the fixture and adds the parameter, so each
// mode runs on a newly built chip and context.
class EraseModeTest : public DownloadJobTest, public ::testing::WithParamInterface<EraseCase> {};

TEST_P(EraseModeTest, FlashHoldsTheImageAndOnlyWhatTheModeErases)
{
    const EraseCase& c = GetParam();
    const Bytes image = TwoSectorImage();
    PlaceImage(0, image, 0x4000);
    const Bytes junk = {0x12, 0x34};
    // 0x6000 / 0x2000 = 3, while the image fills sectors 0 and 1. A sector erase must leave these
    // bytes alone; a full erase must not.
    ASSERT_TRUE(chip->Poke(kFlashBase + 0x6000, junk)); // sector 3, outside the image
    ASSERT_TRUE(chip->Poke(kFlashBase + 0x180, junk));  // inside the all-0xFF page
    context.eraseMode = c.mode;

    ASSERT_EQ(Run(Operation::TargetDownload), rc::Ok) << c.name;
    std::vector<std::string> steps = {"Programming Done.", "Verify OK."};
    // DoNotErase logs no erase line at all, so the expected steps then start with programming.
    if (c.mode != EraseMode::DoNotErase)
        steps.insert(steps.begin(), c.mode == EraseMode::FullChip ? "EraseChip Done." : "EraseSector Done.");
    ExpectLog(JobLog(Operation::TargetDownload, steps));

    Bytes expectedImage = image;
    // Without an erase the junk at 0x180 stays, since its page is skipped. Verify still reports OK
    // for the same reason, and the expected flash has to carry the junk.
    if (c.junkInGapSurvives)
        std::copy(junk.begin(), junk.end(), expectedImage.begin() + 0x180);
    EXPECT_EQ(Flash(0, image.size()), expectedImage) << c.name;
    // Parentheses matter in Bytes(2, 0xFF): they give two bytes of 0xFF, where braces would give
    // the bytes 2 and 0xFF.
    EXPECT_EQ(Flash(0x6000, 2), c.junkOutsideSurvives ? junk : Bytes(2, 0xFF)) << c.name;
}

// The names become test name suffixes, so they must be unique and hold only letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(Modes, EraseModeTest,
                         ::testing::Values(EraseCase{"none", EraseMode::DoNotErase, true, true},
                                           EraseCase{"full", EraseMode::FullChip, false, false},
                                           EraseCase{"sectors", EraseMode::Sectors, true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DownloadJobTest, SectorEraseCoversTheLastSectorOfAnUnalignedImage)
{
    // 0x1000..0x4FFF touches sectors 0, 1 and 2 of 8 KiB.
    const Bytes image = Pattern(0x4000, 5);
    PlaceImage(0x1000, image, 0x4000);
    // 0x4800 lies in sector 2, the one that a count taken from the size alone (0x4000 / 0x2000 = 2
    // sectors) would miss. The zeros make that sector dirty beforehand.
    ASSERT_TRUE(chip->Poke(kFlashBase + 0x4800, Bytes{0x00, 0x00}));

    // Two bytes per sector number, high byte first: 0x1000 falls in sector 0 and the last byte,
    // 0x4FFF, in sector 2.
    EXPECT_EQ(SectorList(context), (Bytes{0, 0, 0, 1, 0, 2}));
    ASSERT_EQ(Run(Operation::TargetDownload), rc::Ok);
    ExpectLog(JobLog(Operation::TargetDownload, kSectorDownloadSteps));
    EXPECT_EQ(Flash(0x1000, image.size()), image);
}

TEST_F(DownloadJobTest, SeventeenSectorsEraseInTwoCommands)
{
    context.SelectTargetProfile(0x413); // 2 KiB sectors
    sim::SimBus bigBus;
    auto big = bigBus.Attach(0x413);
    // The fixture's own bus carries a 0x448 chip, so the other model gets its own bus and runner.
    // Context and platform stay shared, which is why the profile is switched first and ExpectLog
    // still sees this job's lines.
    JobRunner bigRunner(context, platform, bigBus);
    // 17 * 0x800 = 0x8800 bytes from offset 0, which is sectors 0 to 16 and one more than the
    // first erase command carries.
    const Bytes image = Pattern(17 * 0x800, 9);
    PlaceImage(0, image, 17 * 0x800);
    context.jobKind = Operation::TargetEraseSectors;

    ASSERT_EQ(bigRunner.RunJob(), rc::Ok);
    ExpectLog(JobLogOn(*big, Operation::TargetEraseSectors, {"EraseSector Done."}));
    // Counts erase commands, not sectors: 17 sectors, two commands.
    EXPECT_EQ(big->Counters().erases, 2u);
    EXPECT_EQ(SectorList(context).size(), 2u * 17);
}

TEST_F(DownloadJobTest, VerifyNamesTheCorruptedByte)
{
    PlaceImage(0, TwoSectorImage(), 0x4000);
    // The byte reads back with bit 0 flipped. Offset 0x2345 is outside the all-0xFF page, which
    // verify would skip without noticing.
    chip->SetCorruptByte(kFlashBase + 0x2345, 0x01);
    const std::uint8_t wanted = (*context.imageBuffer)[0x2345];

    ASSERT_EQ(Run(Operation::TargetDownload), rc::Mismatch);

    const std::string mismatch = fmt::format("Contents mismatch at: 08002345H (Flash={:02X}H Requitred={:02X}H) !",
                                             wanted ^ 0x01, wanted);
    ExpectLog(JobLog(Operation::TargetDownload, {"EraseSector Done.", "Programming Done.", mismatch}, rc::Mismatch));
    EXPECT_EQ(EndLines(Operation::TargetDownload, rc::Mismatch),
              (std::vector<std::string>{"An internal error has occurred", "Error: TargetDownload failed.",
                                        "TargetDownload finished at 10:11:12"}));
    // A failure turns the bar red and empties it, and the controls come back on just as after a
    // pass.
    const std::vector<std::string> end(platform.events.end() - 4, platform.events.end());
    EXPECT_EQ(end, (std::vector<std::string>{"caption An internal error has occurred", "background 255,0,0", "pos 0",
                                             "enable 1"}));
}

// Boards of one model are told apart by their port, not by their place in the
// list, which changes when another board arrives or leaves before the connect.
TEST_F(DownloadJobTest, APinnedPortReachesThatBoardWhateverItsIndex)
{
    const auto second = bus.Attach(0x448);
    second->SetPortPath("3-2");
    const auto third = bus.Attach(0x448);
    const Bytes image = TwoSectorImage();
    PlaceImage(0, image, 0x4000);
    const Bytes blank(image.size(), 0xFF);
    // Snapshot of the first board, compared after the job to show that its flash did not change.
    const Bytes before = chip->Peek(kFlashBase, image.size());
    context.usbIndex = 0; // names the first board; the port wins
    context.port = "3-2";

    ASSERT_EQ(Run(Operation::TargetDownload), rc::Ok);

    ExpectLog(JobLogOn(*second, Operation::TargetDownload, kSectorDownloadSteps));
    EXPECT_EQ(second->Peek(kFlashBase, image.size()), image);
    EXPECT_EQ(chip->Peek(kFlashBase, image.size()), before);
    EXPECT_EQ(third->Peek(kFlashBase, image.size()), blank);
    // Stronger than unchanged flash: the host sent the other boards no packet at all, not even to
    // identify them.
    EXPECT_EQ(chip->Counters().outPackets, 0u);
    EXPECT_EQ(third->Counters().outPackets, 0u);
}

TEST_F(DownloadJobTest, MissingDeviceFailsAtConnectAndReleasesIt)
{
    chip->Unplug();
    PlaceImage(0, TwoSectorImage(), 0x4000);

    ASSERT_EQ(Run(Operation::TargetDownload), rc::DeviceListFailed);

    // The connect fails before any device information is read, so the log goes straight from the
    // start line to the error.
    ExpectLog({"Start TargetDownload at 10:11:12", "Get USB device list failed.", "Error: TargetDownload failed.",
               "TargetDownload finished at 10:11:12"});
    EXPECT_EQ(context.device, nullptr);
    // The port is stored by a connect that succeeds; a failed one must not leave a value behind.
    EXPECT_FALSE(platform.ints.contains("UsbPort"));
}

TEST_F(DownloadJobTest, ReadProtectedChipIsUnlockedOnYesAndLeftOnNo)
{
    const Bytes image = TwoSectorImage();
    PlaceImage(0, image, 0x4000);

    // No comes first, because its branch expects a chip without any writes and the Yes pass
    // programs it. Protection and marker byte are set again on each pass.
    for (const bool yes : {false, true}) {
        SCOPED_TRACE(yes ? "Yes" : "No");
        chip->SetReadProtected(true);
        // 0x8000 is in sector 4, outside the image. The download's own sector erase covers sectors
        // 0 and 1, so a blank byte here can come only from the mass erase that removes the
        // protection.
        ASSERT_TRUE(chip->Poke(kFlashBase + 0x8000, Bytes{0x5A}));
        platform.answers = {yes};
        // The recorded questions pile up over jobs; without this the count of one below would be
        // two on the second pass.
        platform.questions.clear();

        const ResultCode result = Run(Operation::TargetDownload);

        EXPECT_EQ(platform.questions.size(), 1u);
        if (yes) {
            EXPECT_EQ(result, rc::Ok);
            EXPECT_FALSE(chip->ReadProtected());
            EXPECT_EQ(Flash(0, image.size()), image);
            EXPECT_EQ(Flash(0x8000, 1), Bytes{0xFF}) << "removal mass-erases";
            ExpectLog(JobLog(Operation::TargetDownload, kSectorDownloadSteps));
        } else {
            EXPECT_EQ(result, rc::ReadFailed);
            EXPECT_TRUE(chip->ReadProtected());
            EXPECT_EQ(Flash(0x8000, 1), Bytes{0x5A});
            EXPECT_EQ(chip->Counters().writes, 0u);
            ExpectLog({"Start TargetDownload at 10:11:12", "In application programming read failed.",
                       "The chip is read-protected: answer Yes to the question to remove the protection, which "
                       "erases the flash.",
                       "Error: TargetDownload failed.", "TargetDownload finished at 10:11:12"});
        }
    }
}

TEST_F(DownloadJobTest, ProgramAndVerifyStopAtTheBufferEndForAnUnalignedImage)
{
    // The last page of an image that starts 0x10 into the buffer would reach
    // 0x10 bytes past both buffers; it is cut at their end instead.
    context.SelectTargetProfile(0x413);
    sim::SimBus bigBus;
    auto big = bigBus.Attach(0x413);
    JobRunner bigRunner(context, platform, bigBus);
    Bytes tail = Pattern(0x100, 3);
    // The last 0x100 bytes of the buffer, offsets 0x5FF00 to 0x5FFFF. The profile must already be
    // selected, as the buffer has to span the 0x60000 bytes used here.
    std::copy(tail.begin(), tail.end(), context.imageBuffer->end() - 0x100);
    context.imageBase = kFlashBase;
    context.imageOffset = 0x10;
    context.imageSize = 0x60000 - 0x10;
    // The image is set up by hand, so offset, size and segment must agree: all describe 0x10 to
    // 0x5FFFF. Counted from 0x10, the last page starts at 0x5FF10 and its full length would end at
    // 0x60010.
    context.segments.Add(0x10, 0x60000 - 0x10);
    context.jobKind = Operation::TargetDownload;

    ASSERT_EQ(bigRunner.RunJob(), rc::Ok);
    ExpectLog(JobLogOn(*big, Operation::TargetDownload, kSectorDownloadSteps));
    EXPECT_EQ(big->Peek(kFlashBase + 0x5FF00, 0x100), tail);
}

TEST_F(DownloadJobTest, NoEraseAndNoStepsStillConnectsAndPasses)
{
    context.eraseMode = EraseMode::DoNotErase;
    context.programEnabled = false;
    context.verifyEnabled = false;
    context.runAppEnabled = true;

    ASSERT_EQ(Run(Operation::TargetDownload), rc::Ok);
    EXPECT_EQ(chip->Counters().writes + chip->Counters().erases, 0u);
    // The application is started at the flash base even though the job placed no image.
    EXPECT_EQ(chip->LastGoAddress(), kFlashBase);
    ExpectLog(JobLog(Operation::TargetDownload, {"Application running ..."}));
}

TEST_F(DownloadJobTest, KindsWithoutStepsEndWithTheConnect)
{
    for (const Operation kind : {Operation::TargetConnect, Operation::TargetDisconnect, Operation::TargetErasePages,
                                 Operation::DeviceUpdateFile}) {
        ASSERT_EQ(Run(kind), rc::Ok);
        ExpectLog(JobLog(kind, {})); // start, five device-information entries, finish
        EXPECT_EQ(context.device, nullptr);
    }
    // Holds for TargetErasePages too: in spite of its name this kind neither erases nor writes.
    EXPECT_EQ(chip->Counters().writes + chip->Counters().erases, 0u);
}

TEST_F(DownloadJobTest, StartedJobRunsOnItsOwnThreadAndRefusesASecondStart)
{
    // The job waits in the read-protection question until the test lets it go.
    chip->SetReadProtected(true);
    // The mutex guards both flags, which the test thread and the job thread share: asked says that
    // the job has reached the question, release lets it go on.
    std::mutex mutex;
    std::condition_variable changed;
    bool asked = false;
    bool release = false;
    struct BlockingPlatform : RecordingPlatform {
        std::function<bool()> ask;
        bool AskYesNo(const std::string&) override { return ask(); }
    } blocking;
    // Runs on the job's thread. Waiting gives up the mutex, so the test can set release, and the
    // predicate covers both a spurious wakeup and a release that came first. The false it returns
    // is the answer No.
    blocking.ask = [&] {
        std::unique_lock lock(mutex);
        asked = true;
        changed.notify_all();
        changed.wait(lock, [&] { return release; });
        return false;
    };
    context.commandLineRun = true;
    JobRunner threaded(context, blocking, bus);
    // Starts as Ok so that the ReadFailed expected later proves the handler ran.
    ResultCode finished = rc::Ok;
    threaded.SetFinishedHandler([&](ResultCode result) { finished = result; });

    ASSERT_TRUE(threaded.Start(Operation::TargetRunApp));
    {
        // From here on the job is known to be blocked in its question, so the checks that follow
        // cannot race with its end.
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return asked; });
    }
    EXPECT_TRUE(threaded.Running());
    EXPECT_FALSE(threaded.Start(Operation::TargetDownload));
    // A refused start must leave jobKind alone, since the running job's operation is kept there.
    EXPECT_EQ(context.jobKind, Operation::TargetRunApp);
    {
        std::lock_guard lock(mutex);
        release = true;
    }
    changed.notify_all();
    // Wait for the job before reading finished: the handler writes it without a lock.
    threaded.Wait();

    EXPECT_FALSE(threaded.Running());
    EXPECT_EQ(finished, rc::ReadFailed);
    EXPECT_TRUE(blocking.EventsStartingWith("close").empty()) << "a failed job keeps the window open";

    // The next job succeeds and, started from the command line, asks to close.
    chip->SetReadProtected(false);
    // The same runner takes another job once the first has ended, and finished has to change back
    // from ReadFailed to Ok.
    ASSERT_TRUE(threaded.Start(Operation::TargetConnect));
    threaded.Wait();
    EXPECT_EQ(finished, rc::Ok);
    EXPECT_EQ(blocking.events.back(), "close");
}

} // namespace
} // namespace velm::test
