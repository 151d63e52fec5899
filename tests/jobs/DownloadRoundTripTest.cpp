// SPDX-License-Identifier: Apache-2.0
// Round trips of whole jobs on the simulated bus: three per programmed page
// and three per verified page, whatever else the job does.
#include "jobs/JobTestSupport.h"

#include <gtest/gtest.h>

namespace velm::test {
namespace {

constexpr std::uint32_t kPages = 16; // two 2 KiB sectors of a VelmB200

class DownloadRoundTripTest : public JobFixture {
protected:
    DownloadRoundTripTest() : JobFixture(0x413)
    {
        image = Pattern(kPages * 256, 3);
        PlaceImage(0, image, static_cast<std::uint32_t>(image.size()));
    }

    std::uint64_t RoundTripsOf(Operation job)
    {
        bus.Model().Reset();
        EXPECT_EQ(Run(job), rc::Ok) << ::testing::PrintToString(platform.log);
        return bus.Model().Tally().roundTrips;
    }

    std::vector<std::uint8_t> image;
};

TEST_F(DownloadRoundTripTest, ThreePerProgrammedPageAndThreePerVerifiedPage)
{
    const std::uint64_t connect = RoundTripsOf(Operation::TargetConnect);
    const std::uint64_t erase = RoundTripsOf(Operation::TargetEraseSectors);
    const std::uint64_t program = RoundTripsOf(Operation::TargetProgram);
    const std::uint64_t verify = RoundTripsOf(Operation::TargetVerify);
    ASSERT_EQ(Flash(0, image.size()), image);

    EXPECT_EQ(erase - connect, 2u) << "one batch of two sectors";
    EXPECT_EQ(program - connect, 3u * kPages);
    EXPECT_EQ(verify - connect, 3u * kPages);
    EXPECT_EQ(RoundTripsOf(Operation::TargetDownload), connect + 2u + 6u * kPages);
    platform.unaccounted.clear(); // the logs of these jobs are other tests' business
}

TEST_F(DownloadRoundTripTest, ReflashingAnIdenticalImageOnlyReadsIt)
{
    const std::uint64_t connect = RoundTripsOf(Operation::TargetConnect);
    ASSERT_EQ(Run(Operation::TargetDownload), rc::Ok);
    context.skipUnchanged = true;
    const auto erasesBefore = chip->Counters().erases;
    const auto writesBefore = chip->Counters().writes;

    EXPECT_EQ(RoundTripsOf(Operation::TargetDownload), connect + 3u * kPages) << "one read per page, nothing else";
    EXPECT_EQ(chip->Counters().erases, erasesBefore);
    EXPECT_EQ(chip->Counters().writes, writesBefore);
    ExpectLogged({"2 of 2 sectors already held the image.", "EraseSector Done.", "Programming Done.", "Verify OK."});
    platform.unaccounted.clear(); // connect and plain Download logs are other tests' business
}

} // namespace
} // namespace velm::test
