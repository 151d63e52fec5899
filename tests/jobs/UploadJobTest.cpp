// SPDX-License-Identifier: Apache-2.0
// Upload: the range read from the chip, the file it becomes, and the files
// that must not come out of it.
#include "jobs/JobTestSupport.h"

#include "image/ImageTestSupport.h"
#include "jobs/ReadData.h"
#include "context/LoadImageFile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace velm::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Runs the read job on a virtual chip whose flash holds a known pattern, then checks the saved
// file, the log lines and how many read commands the chip saw. The constructor fills the flash
// before a test starts; Upload stores the answers to the range and save dialogs in the platform
// and runs the job, which picks them up on its way. Tests that expect a refusal compare the read
// count before and after, since connecting alone costs four reads.
class UploadJobTest : public JobFixture {
protected:
    UploadJobTest()
    {
        // 0x20000 bytes cover the whole flash, 08000000H to 0801FFFFH, so an address becomes an
        // index into flashData by subtracting kFlashBase.
        flashData = Pattern(0x20000, 21);
        EXPECT_TRUE(chip->Poke(kFlashBase, flashData));
    }

    // Takes the file name without an extension: the job adds .bin for filter 0 and .hex for filter
    // 1.
    ResultCode Upload(std::uint32_t address, std::uint32_t size, const std::string& name, int filter)
    {
        platform.dialogAddress = address;
        platform.dialogSize = size;
        platform.saveChoice = Platform::SaveChoice{dir / name, filter};
        return Run(Operation::TargetReadData);
    }

    // A running total that keeps the reads of earlier jobs, so a test must subtract a value taken
    // beforehand.
    std::uint64_t Reads() const { return chip->Counters().reads; }

    Bytes flashData;
    TempDir dir;
};

TEST_F(UploadJobTest, BinAndHexFilesLoadBackToTheChipsBytes)
{
    struct Case {
        const char* name;
        int filter;
        const char* file;
    };
    for (const Case& c : {Case{"dump", 0, "dump.bin"}, Case{"dump", 1, "dump.hex"}}) {
        SCOPED_TRACE(c.file);
        ASSERT_EQ(Upload(0x08010000, 0x1234, c.name, c.filter), rc::Ok);
        ExpectLog(JobLog(Operation::TargetReadData, {"Read Done."}));
        ASSERT_TRUE(std::filesystem::exists(dir / c.file));

        // Load it back as a Download would: the BIN needs its address, the HEX carries it.
        ProgrammingContext loaded;
        // A second platform, so that dialogCalls counts just the questions this load asks.
        RecordingPlatform loader;
        loader.dialogAddress = 0x08010000;
        ASSERT_TRUE(LoadImageFile(loaded, loader, dir / c.file));
        EXPECT_EQ(loader.dialogCalls, c.filter == 0 ? 1 : 0);
        // Only the sum is fixed; how the loader splits the address between base and offset is left
        // open, which is why the copy below starts at imageOffset.
        EXPECT_EQ(loaded.imageBase + loaded.imageOffset, 0x08010000u);
        const Bytes back(loaded.imageBuffer->begin() + loaded.imageOffset,
                         loaded.imageBuffer->begin() + loaded.imageOffset + 0x1234);
        // 0x08010000 is index 0x10000, and 0x10000 + 0x1234 = 0x11234 is one past the last byte
        // read.
        EXPECT_EQ(back, Bytes(flashData.begin() + 0x10000, flashData.begin() + 0x11234));
    }
}

// Cancelling the range dialog does not cancel the job: the proposed range is read instead, from
// the flash base over its full size.
TEST_F(UploadJobTest, CancelledRangeDialogReadsTheWholeFlash)
{
    platform.dialogOk = false;
    platform.dialogAddress = 0x08001000; // ignored: Cancel keeps the proposal
    platform.saveChoice = Platform::SaveChoice{dir / "all", 0};

    ASSERT_EQ(Run(Operation::TargetReadData), rc::Ok);
    ExpectLog(JobLog(Operation::TargetReadData, {"Read Done."}));
    EXPECT_EQ(platform.proposedAddress, kFlashBase);
    EXPECT_EQ(platform.proposedSize, 0x20000u);
    EXPECT_EQ(ReadText(dir / "all.bin"), std::string(flashData.begin(), flashData.end()));
}

// 0x1FF bytes split into one full chunk of 0x100 and a rest of 0xFF. The progress range counts
// full chunks only, so it is 1, and the rest is read without a caption of its own.
TEST_F(UploadJobTest, OddSizeReadsTheRestWithoutProgress)
{
    const std::uint64_t before = Reads();
    ASSERT_EQ(Upload(0x08000000, 0x1FF, "odd", 0), rc::Ok);
    EXPECT_EQ(ReadText(dir / "odd.bin"), std::string(flashData.begin(), flashData.begin() + 0x1FF));
    EXPECT_EQ(Reads() - before, 4u + 2u) << "the connect's four reads, then two chunks";
    EXPECT_EQ(platform.EventsStartingWith("caption Read: "), std::vector<std::string>{"caption Read: 08000000H"});
    EXPECT_EQ(platform.EventsStartingWith("range "), std::vector<std::string>{"range 1"});
    ExpectLog(JobLog(Operation::TargetReadData, {"Read Done."}));
}

// One byte more than the buffer holds. The range also leaves the 0x20000-byte flash, so the
// expected line shows that the buffer check comes first.
TEST_F(UploadJobTest, RangeLargerThanTheBufferIsRefusedBeforeAnyRead)
{
    const std::uint64_t before = Reads();
    ASSERT_EQ(Upload(0x08000000, 0x60001, "big", 0), rc::OutOfBounds);
    EXPECT_EQ(Reads() - before, 4u) << "only the connect's probe and device information";
    EXPECT_EQ(platform.saveCalls, 0);
    ExpectLog(JobLog(Operation::TargetReadData,
                     {"Read range of 0x60001 bytes at 08000000H is larger than the 0x60000-byte read buffer; nothing "
                      "was read."},
                     rc::OutOfBounds));
    EXPECT_EQ(EndLines(Operation::TargetReadData, rc::OutOfBounds).front(),
              "In application programming aborted due to an out of bounds address.");
}

// A range that leaves the chip's memory is refused before the first read, as
// data out of bounds, never read until the chip refuses; the line that says
// so is the job's cause. One that passes has none.
TEST_F(UploadJobTest, RangeLeavingTheChipsMemoryIsRefusedBeforeAnyRead)
{
    // The end printed in a line is inclusive: 0x08000000 + 0x30000 - 1 = 0802FFFFH. The second
    // case starts inside system memory and runs 0x100 bytes past it, so a valid start is not
    // enough.
    struct Case {
        std::uint32_t address;
        std::uint32_t size;
        const char* line;
    };
    const Case cases[] = {
        {0x08000000, 0x30000, "Read range 08000000H-0802FFFFH leaves the flash 08000000H-0801FFFFH; nothing was read."},
        {0x1FFFFF00, 0x200,
         "Read range 1FFFFF00H-200000FFH leaves system memory 1FFF0000H-1FFFFFFFH; nothing was read."},
        {0x40000000, 0x10, "Read range 40000000H-4000000FH starts where this chip has no memory; nothing was read."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // Taken afresh for each case, because each job connects again and adds its four reads.
        const std::uint64_t before = Reads();
        ASSERT_EQ(Upload(c.address, c.size, "past", 0), rc::OutOfBounds);
        EXPECT_EQ(Reads() - before, 4u) << "only the connect's probe and device information";
        ExpectLog(JobLog(Operation::TargetReadData, {c.line}, rc::OutOfBounds));
        EXPECT_EQ(runner.LastCause(), c.line);
    }
    EXPECT_EQ(platform.saveCalls, 0);
    // The largest end that still passes: 0x0801FF00 + 0x100 - 1 is 0801FFFFH, the last flash byte.
    // It also shows that a good job clears the cause left by the refused ones.
    ASSERT_EQ(Upload(0x0801FF00, 0x100, "last", 0), rc::Ok);
    ExpectLog(JobLog(Operation::TargetReadData, {"Read Done."}));
    EXPECT_EQ(runner.LastCause(), "");
}

TEST_F(UploadJobTest, UnwritableFileFailsTheJobAndCancelDoesNot)
{
    // The folder is never created, so opening the file fails after the chip has been read; "Read
    // Done." is therefore still logged.
    const std::filesystem::path missing = dir / "no-such-folder" / "dump";
    platform.dialogAddress = kFlashBase;
    platform.dialogSize = 0x100;
    platform.saveChoice = Platform::SaveChoice{missing, 1};
    ASSERT_EQ(Run(Operation::TargetReadData), rc::Failed);
    // The reason after the path is the system's own wording.
    ASSERT_GE(platform.unaccounted.size(), 4u);
    // Three end lines follow the reason, which puts it fourth from the end. It is taken from the
    // log and fed back into the expected lines because its tail differs between systems.
    const std::string cannot = platform.unaccounted.end()[-4];
    EXPECT_EQ(cannot.rfind("Cannot create " + missing.string() + ".hex: ", 0), 0u) << cannot;
    ExpectLog(JobLog(Operation::TargetReadData, {"Read Done.", cannot}, rc::Failed));
    EXPECT_EQ(EndLines(Operation::TargetReadData, rc::Failed).front(), "An error has occurred");

    // No choice means that the user cancelled the save dialog. The range answers set above still
    // apply, and the job ends as a pass although no file is written.
    platform.saveChoice.reset();
    ASSERT_EQ(Run(Operation::TargetReadData), rc::Ok);
    ExpectLog(JobLog(Operation::TargetReadData, {"Read Done."}));
    EXPECT_EQ(platform.events.end()[-4], "caption PASS");
}

// Calls the read step directly instead of through Run, so that the commands of connecting are
// already over when the refusal is armed. The range has three chunks, at 08000100H, 08000200H and
// 08000300H; the second fails, and its address is the one logged.
TEST_F(UploadJobTest, FailedReadSavesNothing)
{
    platform.dialogAddress = 0x08000100;
    platform.dialogSize = 0x300;
    platform.saveChoice = Platform::SaveChoice{dir / "never", 0};
    ASSERT_EQ(runner.TargetConnect(), rc::Ok);
    ExpectLog(DeviceInfoLines(*chip, context));
    chip->NackCommandAt(2); // the second chunk's Read Memory command
    ASSERT_EQ(TargetReadData(context, platform), rc::ReadFailed);
    // No job surrounds the step here, so the test has to close and release the device itself.
    context.device->Uninit();
    context.device.reset();
    ExpectLog({"Read Failed at: 08000200H."});
    EXPECT_EQ(platform.saveCalls, 0);
    EXPECT_FALSE(std::filesystem::exists(dir / "never.bin"));
}

} // namespace
} // namespace velm::test
