// SPDX-License-Identifier: Apache-2.0
// The job fixture's own promise: a log line that the test did not account for
// fails the test, and only such a line does.
#include "jobs/JobTestSupport.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

namespace velm::test {
namespace {

class Probe : public JobFixture {
public:
    using JobFixture::ExpectLog;
    using JobFixture::ExpectLogged;
    using JobFixture::platform;
    using JobFixture::TearDown;

private:
    void TestBody() override {}
};

TEST(JobFixtureLog, LineNobodyExpectedFailsAtTheEnd)
{
    Probe probe;
    probe.platform.AppendLog("Read Failed at: 08000000H.");
    probe.platform.ClearLog(); // cleared from the pane, still unaccounted
    EXPECT_NONFATAL_FAILURE(probe.TearDown(), "log line the test did not expect: \"Read Failed at: 08000000H.\"");
}

TEST(JobFixtureLog, AccountedLinesPassAndMissingOnesFail)
{
    Probe probe;
    probe.platform.AppendLog("EraseSector Done.");
    probe.platform.AppendLog("Programming Done.");
    probe.ExpectLogged({"Programming Done."});
    EXPECT_NONFATAL_FAILURE(probe.TearDown(), "\"EraseSector Done.\"");
    probe.ExpectLog({"EraseSector Done."});
    probe.TearDown(); // nothing left

    probe.platform.AppendLog("Verify OK.");
    EXPECT_NONFATAL_FAILURE(probe.ExpectLogged({"Programming Done."}), "not logged");
    EXPECT_NONFATAL_FAILURE(probe.ExpectLog({"Verify OK.", "Programming Done."}), "Programming Done.");
    probe.TearDown();
}

} // namespace
} // namespace velm::test
