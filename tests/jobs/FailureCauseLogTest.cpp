// SPDX-License-Identifier: Apache-2.0
// A job that fails for a reason its code does not tell says why on the line
// right under the code's message; every other line stays as it was.
#include "jobs/JobTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>

namespace velm::test {
namespace {

struct FailureCase {
    const char* name;
    std::function<void(sim::VirtualChip&, RecordingPlatform&)> arm;
    ResultCode result;
    bool connected;                 // the device information was logged
    std::vector<std::string> steps; // the steps' lines before the failure
    std::string causeLine;          // empty: no line is added
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class FailureCauseLogTest : public JobFixture, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(FailureCauseLogTest, CauseFollowsTheMessage)
{
    const FailureCase& c = GetParam();
    PlaceImage(0, Pattern(0x400), 0x400);
    c.arm(*chip, platform);

    EXPECT_EQ(Run(Operation::TargetDownload), c.result);

    std::vector<std::string> expected =
        c.connected ? JobLog(Operation::TargetDownload, c.steps, c.result)
                    : std::vector<std::string>{"Start TargetDownload at 10:11:12", std::string(ResultMessage(c.result)),
                                               "Error: TargetDownload failed.", "TargetDownload finished at 10:11:12"};
    if (!c.causeLine.empty()) {
        // Under the message; a cause stands in for the synchronisation hint.
        auto message = std::find(expected.begin(), expected.end(), std::string(ResultMessage(c.result)));
        ASSERT_NE(message, expected.end());
        if (message + 1 != expected.end() && (message + 1)->starts_with("The board may still"))
            expected.erase(message + 1);
        expected.insert(message + 1, c.causeLine);
    }
    ExpectLog(expected);
    // Only a board still on the bus is asked to lose its protection.
    EXPECT_EQ(platform.questions.size(), std::string(c.name) == "ReadProtectionKept" ? 1u : 0u);
    EXPECT_EQ(platform.EventsStartingWith("caption ").back(), "caption " + std::string(ResultMessage(c.result)))
        << "the bar keeps the code's message alone";
    // The job's cause for a one-line result: the failing step's own line,
    // else the line under the message.
    EXPECT_EQ(runner.LastCause(), c.steps.empty() ? c.causeLine : c.steps.back());
}

void VanishAfterWrites(sim::VirtualChip& chip, std::uint64_t writes)
{
    chip.SetOutPacketListener([&chip, writes](std::uint64_t) {
        if (chip.Counters().writes == writes && chip.OnBus())
            chip.Unplug();
    });
}

INSTANTIATE_TEST_SUITE_P(
    Causes, FailureCauseLogTest,
    ::testing::Values(
        FailureCase{"ReadProtectionKept",
                    [](sim::VirtualChip& c, RecordingPlatform& p) {
                        c.SetReadProtected(true);
                        p.answers = {false};
                    },
                    rc::ReadFailed, false, {},
                    "The chip is read-protected: answer Yes to the question to remove the protection, which erases "
                    "the flash."},
        FailureCase{"LeftAtTheSync", [](sim::VirtualChip& c, RecordingPlatform&) { c.GoneAt(1); }, rc::SyncFailed,
                    false, {}, "The board left the bus."},
        FailureCase{"LeftAtGetId", [](sim::VirtualChip& c, RecordingPlatform&) { c.GoneAt(6); }, rc::GetIdFailed,
                    false, {}, "The board left the bus."},
        // The probe read fails as it would on a protected chip, but the board is gone.
        FailureCase{"LeftAtTheProbe", [](sim::VirtualChip& c, RecordingPlatform&) { c.GoneAt(9); }, rc::ReadFailed,
                    false, {}, "The board left the bus."},
        FailureCase{"LeftWhileProgramming", [](sim::VirtualChip& c, RecordingPlatform&) { VanishAfterWrites(c, 2); },
                    rc::WriteFailed, true, {"EraseSector Done.", "Programming Failed at: 08000100H."},
                    "The board left the bus."},
        // A refusal from a board still on the bus adds nothing.
        FailureCase{"RefusedGetIdAddsNothing", [](sim::VirtualChip& c, RecordingPlatform&) { c.NackCommandAt(3); },
                    rc::GetIdFailed, false, {}, ""},
        FailureCase{"SilentBoardKeepsTheSyncHint", [](sim::VirtualChip& c, RecordingPlatform&) { c.SetSilent(true); },
                    rc::SyncFailed, false, {},
                    "The board may still be inside an interrupted command: reset it or plug it in again."}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

// A job that passed leaves the bar full, at the range of its last step or,
// when no step showed one, at a range of its own; a failure leaves it at 0.
TEST_F(FailureCauseLogTest, BarEndsFullOnPassAndEmptyOnFailure)
{
    struct BarCase {
        const char* name;
        std::function<void(ProgrammingContext&, sim::VirtualChip&)> arm;
        ResultCode result;
        std::vector<std::string> last; // the bar calls after the outcome's colour
    };
    const std::vector<BarCase> cases{
        {"program and verify", [](ProgrammingContext&, sim::VirtualChip&) {}, rc::Ok, {"pos 4", "enable 1"}},
        {"no step with a bar",
         [](ProgrammingContext& x, sim::VirtualChip&) {
             x.programEnabled = false;
             x.verifyEnabled = false;
             x.eraseMode = EraseMode::DoNotErase;
         },
         rc::Ok, {"range 1", "pos 1", "enable 1"}},
        {"failure", [](ProgrammingContext&, sim::VirtualChip& c) { c.NackCommandAt(3); }, rc::GetIdFailed,
         {"pos 0", "enable 1"}},
    };
    for (const BarCase& c : cases) {
        SCOPED_TRACE(c.name);
        PlaceImage(0, Pattern(0x400), 0x400);
        context.programEnabled = true;
        context.verifyEnabled = true;
        context.eraseMode = EraseMode::Sectors;
        chip->ClearFaults();
        c.arm(context, *chip);
        platform.events.clear();
        EXPECT_EQ(Run(Operation::TargetDownload), c.result);
        const auto colour = std::find_if(platform.events.begin(), platform.events.end(), [](const std::string& e) {
            return e == "background 0,155,0" || e == "background 255,0,0";
        });
        ASSERT_NE(colour, platform.events.end());
        EXPECT_EQ(std::vector<std::string>(colour + 1, platform.events.end()), c.last);
        platform.unaccounted.clear();
    }
}

} // namespace
} // namespace velm::test
