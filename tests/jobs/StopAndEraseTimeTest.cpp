// SPDX-License-Identifier: Apache-2.0
// A job stopped by the user never leaves the boot ROM inside a command, so the
// next job on the same board passes; and erases that take a real chip's time
// pass, while a chip that never finishes still fails.
#include "jobs/JobTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <vector>

namespace velm::test {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

const std::vector<std::string> kSteps = {"EraseSector Done.", "Programming Done.", "Verify OK."};

// The line a step logs when its device call fails.
bool IsStepFailure(const std::string& line)
{
    for (const char* prefix : {"EraseSector Fail at: ", "Programming Failed at: ", "Read Failed at: "})
        if (line.rfind(prefix, 0) == 0)
            return true;
    return false;
}

class StopTest : public JobFixture {
protected:
    StopTest()
    {
        // Six pages in the first sector and two in the next: erase, program
        // and verify all run, in a few dozen commands.
        image = Pattern(0x2200, 1);
        PlaceImage(0, image, static_cast<std::uint32_t>(image.size()));
        context.jobKind = Operation::TargetDownload;
        runner.SetStopFlag(&stop);
    }

    Bytes image;
    std::atomic<bool> stop{false};
};

TEST_F(StopTest, StoppedAtAnyPacketTheNextDownloadPasses)
{
    // How many OUT packets a whole Download takes.
    ASSERT_EQ(runner.RunJob(), rc::Ok);
    ExpectLog(JobLog(Operation::TargetDownload, kSteps));
    const std::uint64_t total = chip->Counters().outPackets;
    ASSERT_GT(total, 50u);

    for (std::uint64_t n = 1; n <= total; ++n) {
        SCOPED_TRACE("stop requested at OUT packet " + std::to_string(n));
        sim::SimBus freshBus;
        auto fresh = freshBus.Attach(0x448);
        JobRunner job(context, platform, freshBus);
        job.SetStopFlag(&stop);
        stop = false;
        fresh->SetOutPacketListener([&](std::uint64_t index) {
            if (index == n)
                stop = true;
        });

        platform.log.clear();
        const ResultCode first = job.RunJob();
        // A stop during the last command finds nothing left to stop.
        EXPECT_TRUE(first == rc::Stopped || (first == rc::Ok && n + 3 >= total)) << first;
        const std::vector<std::string> clean = JobLogOn(*fresh, Operation::TargetDownload, kSteps);
        if (first == rc::Stopped) {
            // A clean run's log up to the stop, perhaps the line of the step
            // whose command was refused, then the stop.
            const std::vector<std::string> end = EndLines(Operation::TargetDownload, rc::Stopped);
            const std::vector<std::string>& got = platform.unaccounted;
            ASSERT_GE(got.size(), end.size() + 1) << ::testing::PrintToString(got);
            EXPECT_TRUE(std::equal(end.begin(), end.end(), got.end() - static_cast<std::ptrdiff_t>(end.size())))
                << ::testing::PrintToString(got);
            const std::size_t beforeEnd = got.size() - end.size();
            std::size_t same = 0;
            while (same < beforeEnd && same < clean.size() && got[same] == clean[same])
                ++same;
            EXPECT_GE(same, 1u) << "the start line";
            EXPECT_LE(beforeEnd - same, 1u) << ::testing::PrintToString(got);
            if (beforeEnd - same == 1) {
                EXPECT_TRUE(IsStepFailure(got[same])) << got[same];
            }
            platform.unaccounted.clear();
        } else {
            ExpectLog(clean);
        }
        EXPECT_TRUE(fresh->AwaitingCommand()) << "the boot ROM was left inside a command";
        EXPECT_EQ(context.device, nullptr) << "the device is released";

        fresh->SetOutPacketListener({});
        stop = false;
        ASSERT_EQ(job.RunJob(), rc::Ok) << ::testing::PrintToString(platform.log);
        ExpectLog(clean);
        EXPECT_EQ(fresh->Peek(kFlashBase, image.size()), image);
    }
}

TEST_F(StopTest, AStopBeforeTheJobSendsNothing)
{
    stop = true;
    EXPECT_EQ(runner.RunJob(), rc::Stopped);
    EXPECT_EQ(chip->Counters().outPackets, 0u);
    ExpectLog({"Start TargetDownload at 10:11:12", "Stopped by the user.", "Error: TargetDownload failed.",
               "TargetDownload finished at 10:11:12"});
}

struct EraseTimeCase {
    const char* name;
    EraseMode mode;
    std::chrono::milliseconds perSector;
    std::chrono::milliseconds mass;
    ResultCode code;
    std::vector<std::string> steps; // the steps' lines
};

class EraseTimeTest : public JobFixture, public ::testing::WithParamInterface<EraseTimeCase> {
protected:
    EraseTimeTest() : JobFixture(0x413) {}
};

TEST_P(EraseTimeTest, TheWaitGrowsWithTheWork)
{
    const EraseTimeCase& c = GetParam();
    // 20 sectors of 2 KiB: one batch of 16, one of 4.
    const Bytes image = Pattern(20 * 0x800, 2);
    PlaceImage(0, image, static_cast<std::uint32_t>(image.size()));
    context.eraseMode = c.mode;
    chip->SetEraseTime(c.perSector, c.mass);

    EXPECT_EQ(Run(Operation::TargetDownload), c.code) << ::testing::PrintToString(platform.log);
    ExpectLog(JobLog(Operation::TargetDownload, c.steps, c.code));
    if (c.code == rc::Ok) {
        EXPECT_EQ(Flash(0, image.size()), image);
        EXPECT_GE(chip->ModelledTime(), c.mode == EraseMode::FullChip ? c.mass : 20 * c.perSector);
    } else {
        EXPECT_EQ(chip->Counters().writes, 0u) << "nothing is written after a failed erase";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Waits, EraseTimeTest,
    ::testing::Values(EraseTimeCase{"SlowSectors", EraseMode::Sectors, 1500ms, 0ms, rc::Ok, kSteps},
                      EraseTimeCase{"SlowMassErase", EraseMode::FullChip, 0ms, 25s, rc::Ok,
                                    {"EraseChip Done.", "Programming Done.", "Verify OK."}},
                      EraseTimeCase{"SectorsNeverDone", EraseMode::Sectors, 1h, 0ms, rc::SectorEraseFailed,
                                    {"EraseSector Fail at: 08000000H."}},
                      EraseTimeCase{"MassEraseNeverDone", EraseMode::FullChip, 0ms, 1h, rc::MassEraseFailed,
                                    {"EraseChip Fail."}}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace velm::test
