// SPDX-License-Identifier: Apache-2.0
// Each step stops at its first failing call with that call's code and one log
// line that names where it failed.
#include "jobs/JobTestSupport.h"

#include "jobs/DeviceInfo.h"
#include "jobs/FlashSteps.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace velm::test {
namespace {

using Op = ScriptedDevice::Op;
using Step = ResultCode (*)(ProgrammingContext&, Platform&);

// One row: FailAt makes the nth call of op return code, and the step must then return that same
// code. All other calls on the ScriptedDevice succeed.
struct FailureCase {
    const char* name;
    Step step;
    Op op;
    // Counted from 1, because ScriptedDevice raises its counter before comparing.
    int nth;
    ResultCode code;
    // The complete log of the step, including lines from the parts that passed before the failure;
    // empty means the step logs nothing.
    std::vector<std::string> log;
};

// Also the fixture of the TEST_F tests below, which run without a parameter and so must not call
// GetParam.
class StepFailureTest : public ::testing::TestWithParam<FailureCase> {
protected:
    StepFailureTest()
    {
        // 33 sectors of data at 0x08000000 on the VelmA100 profile (8 KiB sectors).
        std::fill(context.imageBuffer->begin(), context.imageBuffer->begin() + 33 * 0x2000, 0x11);
        // The image base and target profile stay at the context's defaults, and the addresses and
        // batch sizes expected below rest on both.
        context.imageSize = 33 * 0x2000;
        context.segments.Add(0, 33 * 0x2000);
        auto owned = std::make_unique<ScriptedDevice>();
        // The raw pointer is taken before the move because the context then owns the device; it
        // stays valid only while context.device is not replaced.
        device = owned.get();
        context.device = std::move(owned);
    }

    ProgrammingContext context;
    RecordingPlatform platform;
    ScriptedDevice* device = nullptr;
};

TEST_P(StepFailureTest, StopsWithTheCallsCodeAndOneLine)
{
    const FailureCase& c = GetParam();
    // Without matching reads, TargetVerify would stop at a mismatch on the first page and never
    // reach the second read, which is the one set to fail.
    device->fill = 0x11; // reads match the image
    device->FailAt(c.op, c.nth, c.code);

    EXPECT_EQ(c.step(context, platform), c.code);
    EXPECT_EQ(platform.log, c.log);
    // The failing call is counted too, so a step that retried or went on would show more than nth
    // calls.
    EXPECT_EQ(device->Calls(c.op), c.nth) << "nothing is tried after the failure";
}

// The addresses follow from the call number. A batch is 16 sectors of 0x2000 bytes, so the second
// starts at 0x20000 and the third, with the one sector left, at 0x40000. Pages are 256 bytes, so
// the fourth write is at 3 * 0x100 = 0x300. ReadDeviceInfo reads option bytes, size word and UID
// in that order; each read that passes leaves its lines, and the failing one adds none.
INSTANTIATE_TEST_SUITE_P(
    Steps, StepFailureTest,
    ::testing::Values(
        FailureCase{"ChipErase", TargetEraseFullChip, Op::EraseChip, 1, rc::MassEraseFailed, {"EraseChip Fail."}},
        FailureCase{"SecondSectorBatch", TargetEraseSectors, Op::EraseSector, 2, rc::SectorEraseFailed,
                    {"EraseSector Fail at: 08020000H."}},
        FailureCase{"LastPartialBatch", TargetEraseSectors, Op::EraseSector, 3, rc::SectorEraseFailed,
                    {"EraseSector Fail at: 08040000H."}},
        FailureCase{"ProgramFourthPage", TargetProgram, Op::Write, 4, rc::WriteFailed,
                    {"Programming Failed at: 08000300H."}},
        FailureCase{"VerifyRead", TargetVerify, Op::Read, 2, rc::ReadFailed, {"Read Failed at: 08000100H."}},
        FailureCase{"BlankCheckRead", TargetBlankCheck, Op::Read, 1, rc::ReadFailed, {"Read Failed at: 08000000H."}},
        FailureCase{"RunApp", TargetRunApp, Op::Go, 1, rc::RunAppFailed, {"Run App Fail."}},
        FailureCase{"OptionBytesRead", ReadDeviceInfo, Op::Read, 1, rc::GetOptionBytesFailed, {}},
        FailureCase{"SizeWordRead", ReadDeviceInfo, Op::Read, 2, rc::GetSizeFailed,
                    {"Getting option bytes successfully!",
                     "11 11 11 11 11 11 11 11 11 11 11 11 11 11 11 11 \r\n11 11 11 11 11 11 11 11 11 11 11 11 11 "
                     "11 11 11 "}},
        FailureCase{"UidRead", ReadDeviceInfo, Op::Read, 3, rc::GetUidFailed,
                    {"Getting option bytes successfully!",
                     "11 11 11 11 11 11 11 11 11 11 11 11 11 11 11 11 \r\n11 11 11 11 11 11 11 11 11 11 11 11 11 "
                     "11 11 11 ",
                     "Getting flash and sram size successfully!\r\nFlash size 64KB, Sram size 4KB."}}),
    [](const auto& info) { return std::string(info.param.name); });

// 33 sectors split into 16 + 16 + 1, and the three calls together give a single log line.
TEST_F(StepFailureTest, SectorEraseSendsFullBatchesThenTheRest)
{
    ASSERT_EQ(TargetEraseSectors(context, platform), rc::Ok);
    EXPECT_EQ(device->eraseCounts, (std::vector<std::uint32_t>{16, 16, 1}));
    EXPECT_EQ(platform.log, std::vector<std::string>{"EraseSector Done."});
}

TEST_F(StepFailureTest, ContentChecksReportTheFirstDifferentByte)
{
    device->fill = 0xFF; // an erased chip
    EXPECT_EQ(TargetVerify(context, platform), rc::Mismatch);
    EXPECT_EQ(platform.log.back(), "Contents mismatch at: 08000000H (Flash=FFH Requitred=11H) !");

    // The chip now equals the image, yet the blank check must still fail: it compares with FFH,
    // not with the image's bytes.
    device->fill = 0x11;
    EXPECT_EQ(TargetBlankCheck(context, platform), rc::Mismatch);
    EXPECT_EQ(platform.log.back(), "Contents mismatch at: 08000000H (Flash=11H Requitred=FFH) !");
}

TEST_F(StepFailureTest, EmptyImageSendsNothingAndPasses)
{
    // The constructor set both the size and a segment of 33 sectors, so both are emptied here.
    context.imageSize = 0;
    context.segments.Clear();
    const std::vector<std::pair<Step, const char*>> steps = {{TargetEraseSectors, "EraseSector Done."},
                                                             {TargetProgram, "Programming Done."},
                                                             {TargetVerify, "Verify OK."},
                                                             {TargetBlankCheck, "BlankCheck OK."}};
    for (const auto& [step, line] : steps) {
        EXPECT_EQ(step(context, platform), rc::Ok);
        EXPECT_EQ(platform.log.back(), line);
    }
    // Counts cannot be negative, so a sum of 0 shows that none of the four steps made any of these
    // calls.
    EXPECT_EQ(device->Calls(Op::Read) + device->Calls(Op::Write) + device->Calls(Op::EraseSector), 0);
}

// 0x400 bytes are four pages, hence four reads 0x100 apart. The step is called directly, without a
// JobRunner, and the bar stops at 3 here; filling it is not the step's work.
TEST_F(StepFailureTest, BlankCheckReadsEveryPageAndLeavesTheBar)
{
    context.imageSize = 0x400;
    context.segments.Clear();
    context.segments.Add(0, 0x400);
    std::fill(context.imageBuffer->begin(), context.imageBuffer->begin() + 0x400, 0xFF);
    ASSERT_EQ(TargetBlankCheck(context, platform), rc::Ok);
    EXPECT_EQ(device->readAddresses, (std::vector<std::uint32_t>{0x08000000, 0x08000100, 0x08000200, 0x08000300}));
    EXPECT_EQ(platform.EventsStartingWith("pos "), (std::vector<std::string>{"pos 0", "pos 1", "pos 2", "pos 3"}));
}

// The size byte decodes per model and can only lower the profile's sizes.
struct SizeCase {
    std::uint16_t chipId;
    std::uint8_t sizeByte;
    // Expected in context.target after the connect, in bytes; the log line gives the same sizes in
    // KB, such as 0x60000 as 384KB.
    std::uint32_t flashSize;
    std::uint32_t sramSize;
    const char* line;
};

class SizeByteTest : public ::testing::TestWithParam<SizeCase> {};

TEST_P(SizeByteTest, LowersTheProfileToTheChip)
{
    const SizeCase& c = GetParam();
    sim::SimBus bus;
    auto chip = bus.Attach(c.chipId);
    chip->SetSizeByte(c.sizeByte);
    RecordingPlatform platform;
    ProgrammingContext context;
    // The profile must be chosen before the job runs, since the connect lowers the sizes held in
    // context.target; the same id picks the virtual chip, so the two agree.
    context.SelectTargetProfile(c.chipId);
    context.jobKind = Operation::TargetConnect;
    JobRunner runner(context, platform, bus);

    ASSERT_EQ(runner.RunJob(), rc::Ok);
    EXPECT_EQ(context.target.flashSize, c.flashSize);
    EXPECT_EQ(context.target.sramSize, c.sramSize);
    // Entry 3 follows the start line, the option byte message and the option byte dump.
    EXPECT_EQ(platform.log.at(3), std::string("Getting flash and sram size successfully!\r\n") + c.line);
}

INSTANTIATE_TEST_SUITE_P(Models, SizeByteTest,
                         ::testing::Values(SizeCase{0x448, 0x0D, 0x10000, 0x4000, "Flash size 64KB, Sram size 16KB."},
                                           SizeCase{0x448, 0x00, 0x8000, 0x1000, "Flash size 32KB, Sram size 4KB."},
                                           SizeCase{0x413, 0xFF, 0x60000, 0x8000, "Flash size 384KB, Sram size 32KB."},
                                           SizeCase{0x413, 0x21, 0x8000, 0x4000, "Flash size 32KB, Sram size 16KB."}));

} // namespace
} // namespace velm::test
