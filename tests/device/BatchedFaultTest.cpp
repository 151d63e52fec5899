// SPDX-License-Identifier: Apache-2.0
// The fault table of the batched exchanges on the simulated bus: every
// operation ends with its own code, or reads past junk to the answer, and the
// handle is released afterwards.
#include "sim/SimBus.h"
#include "support/BatchedFaultCases.h"
#include "support/RecordingPlatform.h"

#include <gtest/gtest.h>

namespace velm::test {
namespace {

class BatchedFault : public ::testing::TestWithParam<BatchedFaultCase> {};

TEST_P(BatchedFault, EndsAsTheAnswersSay)
{
    sim::SimBus bus;
    auto chip = bus.Attach(0x448);
    RecordingPlatform platform;
    BootRomDevice dfu(bus, platform);
    ASSERT_EQ(dfu.Init(0, 0x448), rc::Ok);
    RunBatchedFaultCase(GetParam(), dfu, *chip);
    EXPECT_EQ(dfu.Uninit(), rc::Ok);
    EXPECT_FALSE(dfu.IsOpen());
}

INSTANTIATE_TEST_SUITE_P(Answers, BatchedFault, ::testing::ValuesIn(BatchedFaultCases()),
                         [](const auto& info) { return info.param.name; });

} // namespace
} // namespace velm::test
