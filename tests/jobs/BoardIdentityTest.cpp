// SPDX-License-Identifier: Apache-2.0
// A board's unique ID: read on its own for selection by UID, and kept by
// every connect, in the order of the UID log line.
#include "jobs/JobTestSupport.h"

#include "jobs/BoardIdentity.h"
#include "chip/UniqueIdHex.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace velm::test {
namespace {

std::vector<std::uint8_t> UidOf(const sim::VirtualChip& chip)
{
    const auto uid = chip.UniqueId();
    return {uid.begin(), uid.end()};
}

TEST(UniqueIdHexTest, UpperCaseTwoDigitsEachInChipOrder)
{
    EXPECT_EQ(UniqueIdHex({}), "");
    EXPECT_EQ(UniqueIdHex({0x00, 0x0A, 0xF0, 0x5c, 0xFF}), "000AF05CFF");
}

class BoardIdentityTest : public JobFixture {};

TEST_F(BoardIdentityTest, ReadsTheUidOfTheIndexedBoardOfThatModel)
{
    auto otherModel = bus.Attach(0x413);
    auto second = bus.Attach(0x448);
    ASSERT_NE(UidOf(*chip), UidOf(*second));

    std::vector<std::uint8_t> uid{0x42};
    EXPECT_EQ(ReadBoardUid(bus, platform, 0x448, 1, uid), rc::Ok);
    EXPECT_EQ(uid, UidOf(*second));
    EXPECT_EQ(ReadBoardUid(bus, platform, 0x448, 0, uid), rc::Ok);
    EXPECT_EQ(uid, UidOf(*chip));
    EXPECT_EQ(ReadBoardUid(bus, platform, 0x413, 0, uid), rc::Ok);
    EXPECT_EQ(uid, UidOf(*otherModel));

    // Released: a job connects right after.
    EXPECT_EQ(Run(Operation::TargetConnect), rc::Ok);
    ExpectLog(JobLog(Operation::TargetConnect, {}));
}

TEST_F(BoardIdentityTest, NoSuchBoardGivesTheConnectsCode)
{
    std::vector<std::uint8_t> uid{0x42};
    EXPECT_EQ(ReadBoardUid(bus, platform, 0x413, 0, uid), rc::DeviceListFailed);
    EXPECT_TRUE(uid.empty());
    EXPECT_EQ(ReadBoardUid(bus, platform, 0x448, 1, uid), rc::OpenUsbFailed);
    chip->SetHeldByAnotherProgram(true);
    EXPECT_EQ(ReadBoardUid(bus, platform, 0x448, 0, uid), rc::OpenUsbFailed);
    EXPECT_EQ(ReadBoardUid(bus, platform, 0x123, 0, uid), rc::Failed) << "no memory map";
    EXPECT_TRUE(uid.empty());
}

TEST_F(BoardIdentityTest, ProtectedBoardIsNeverUnprotectedNorAsked)
{
    chip->Poke(kFlashBase, std::vector<std::uint8_t>{1, 2, 3, 4});
    chip->SetReadProtected(true);
    platform.answers = {true}; // a Yes would be taken if anyone asked

    std::vector<std::uint8_t> uid{0x42};
    EXPECT_EQ(ReadBoardUid(bus, platform, 0x448, 0, uid), rc::ReadFailed);
    EXPECT_TRUE(uid.empty());
    EXPECT_TRUE(platform.questions.empty());
    EXPECT_TRUE(chip->ReadProtected());
    EXPECT_EQ(chip->Counters().unprotects, 0u);
    EXPECT_EQ(Flash(0, 4), (std::vector<std::uint8_t>{1, 2, 3, 4})) << "nothing erased";
}

TEST_F(BoardIdentityTest, ConnectKeepsTheUidInTheOrderOfItsLogLine)
{
    sim::VirtualChip::Uid uid{};
    for (std::size_t i = 0; i < uid.size(); ++i)
        uid[i] = static_cast<std::uint8_t>(0xA0 + i);
    chip->SetUniqueId(uid);
    context.uniqueId = {0x99}; // left over from another board

    EXPECT_EQ(Run(Operation::TargetConnect), rc::Ok);
    ExpectLog(JobLog(Operation::TargetConnect, {}));
    EXPECT_EQ(context.uniqueId, UidOf(*chip));
    // The log line "A0 A1 A2 ... " and the word name the bytes in the same order.
    std::string fromLog;
    for (const auto byte : context.uniqueId)
        fromLog += fmt::format("{:02X} ", byte);
    EXPECT_NE(std::find(platform.log.begin(), platform.log.end(), fromLog), platform.log.end());
    std::string word = fromLog;
    std::erase(word, ' ');
    EXPECT_EQ(UniqueIdHex(context.uniqueId), word);
    EXPECT_EQ(UniqueIdHex(context.uniqueId).substr(0, 6), "A0A1A2");

    // A connect that does not get that far leaves no ID behind.
    chip->SetReadProtected(true);
    EXPECT_EQ(Run(Operation::TargetConnect), rc::ReadFailed);
    std::vector<std::string> failed{"Start TargetConnect at 10:11:12"};
    const auto end = EndLines(Operation::TargetConnect, rc::ReadFailed);
    failed.insert(failed.end(), end.begin(), end.end());
    failed.insert(failed.begin() + 2, kProtectionAdvice); // the question was answered No
    ExpectLog(failed);
    EXPECT_TRUE(context.uniqueId.empty());
}

} // namespace
} // namespace velm::test
