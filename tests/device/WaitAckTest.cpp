// SPDX-License-Identifier: Apache-2.0
#include "device/BootRomDevice.h"
#include "device/UsbChannel.h"
#include "support/RecordingPlatform.h"
#include "support/ScriptedUsb.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace velm {
namespace {

// The channel's wait for an acknowledgement, against scripted answers.
class WaitAckTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Count comes first because Open picks its index among the devices that were counted. A
        // failed assertion in SetUp keeps the test body from running on a closed channel.
        ASSERT_EQ(channel.Count(0xFFFF, 0x448), 1u);
        ASSERT_EQ(channel.Open(0, 0), rc::Ok);
    }
    test::ScriptedUsb usb;
    // Declared after `usb`, which it is constructed from, and so destroyed before it.
    UsbChannel channel{usb};
};

TEST_F(WaitAckTest, NackThenAckSucceeds)
{
    usb.QueueByte(0x1F);
    usb.QueueByte(0x79);
    // A NACK does not end the wait; the next packet is still read and may bring the ACK.
    EXPECT_TRUE(channel.WaitAck(0x79));
    EXPECT_EQ(usb.inRequests, 2);
}

TEST_F(WaitAckTest, ThreeMissesFailEvenIfAFourthWouldAck)
{
    usb.QueueByte(0x1F);
    // Any full packet with another first byte counts as a miss, just as a NACK does.
    usb.QueueByte(0x00);
    usb.QueueByte(0x1F);
    usb.QueueByte(0x79);
    EXPECT_FALSE(channel.WaitAck(0x79));
    EXPECT_EQ(usb.inRequests, 3);
    // The fourth answer is still queued, so the wait stopped at three reads and did not fetch the
    // ACK and discard it.
    EXPECT_EQ(usb.answers.size(), 1u);
}

TEST_F(WaitAckTest, ATimeoutEndsTheWaitAfterOnePacket)
{
    // Nothing is queued, so the first read times out. Three reads are allowed only for packets
    // that arrive.
    EXPECT_FALSE(channel.WaitAck(0x79));
    EXPECT_EQ(usb.inRequests, 1);
}

TEST_F(WaitAckTest, AShortPacketEndsTheWaitEvenIfItStartsWithAck)
{
    // Ten bytes instead of a full packet. The ACK queued behind it must stay unread.
    usb.QueueByte(0x79, 10);
    usb.QueueByte(0x79);
    EXPECT_FALSE(channel.WaitAck(0x79));
    EXPECT_EQ(usb.inRequests, 1);
}

// An erase is answered only when it is done: the wait grows with the number of
// sectors (2 s each, plus 1 s), and a mass erase gets 30 s. Each silent IN
// transfer stands for one 1000 ms timeout.
TEST(BootRomDevice, EraseAcknowledgementsMayTakeAsLongAsTheWork)
{
    test::ScriptedUsb usb;
    test::RecordingPlatform platform;
    BootRomDevice rom(usb, platform);
    // Opens the channel directly instead of calling Init, so no connect has to be scripted and the
    // first answer belongs to the erase.
    ASSERT_EQ(rom.Channel().Count(0xFFFF, 0x448), 1u);
    ASSERT_EQ(rom.Channel().Open(0, 0), rc::Ok);
    struct Case {
        const char* name;
        std::uint32_t sectors; // 0: mass erase
        int silentTransfers;
        bool passes;
    };
    // One sector has 2 * 1 + 1 = 3 s, which is three reads: two may be silent if the third brings
    // the ACK. Sixteen sectors have 33 s, so 32 silent reads pass and 33 fail. A mass erase has 30
    // reads, so 29 pass.
    const Case cases[] = {
        {"one sector, 2 s late", 1, 2, true},
        {"one sector, 3 s late", 1, 3, false},
        {"16 sectors, 32 s late", 16, 32, true},
        {"16 sectors, 33 s late", 16, 33, false},
        {"mass erase, 29 s late", 0, 29, true},
        {"mass erase, 30 s late", 0, 30, false},
    };
    for (const Case& c : cases) {
        // A failing case leaves its final ACK unread. If it stayed queued, the next case would
        // start with one answer too many.
        usb.answers.clear();
        usb.inRequests = 0;
        usb.QueueByte(0x79); // the command is accepted at once
        for (int i = 0; i < c.silentTransfers; ++i)
            usb.answers.push_back(test::ScriptedUsb::Answer{{}, 0, UsbStatus::Timeout});
        usb.QueueByte(0x79);
        // Two bytes per sector. The minimum of one keeps the list from being empty for a mass
        // erase, which does not use it.
        std::vector<std::uint8_t> list(2 * std::max<std::uint32_t>(c.sectors, 1), 0);
        const ResultCode result = c.sectors == 0 ? rom.EraseChip() : rom.EraseSector(list.data(), c.sectors);
        const ResultCode failure = c.sectors == 0 ? rc::MassEraseFailed : rc::SectorEraseFailed;
        EXPECT_EQ(result, c.passes ? rc::Ok : failure) << c.name;
        // A pass reads the command's ACK, the silent transfers and the final ACK. A failure never
        // reaches the final ACK, hence one request fewer.
        EXPECT_EQ(usb.inRequests, c.passes ? c.silentTransfers + 2 : c.silentTransfers + 1) << c.name;
    }
}

TEST(BootRomDevice, UninitWithoutOpenOrTwiceIsHarmless)
{
    test::ScriptedUsb usb;
    test::RecordingPlatform platform;
    BootRomDevice rom(usb, platform);
    // Uninit reports Ok in each state tried here: never opened, open, and already closed.
    EXPECT_EQ(rom.Uninit(), rc::Ok);
    ASSERT_EQ(rom.Channel().Count(0xFFFF, 0x448), 1u);
    ASSERT_EQ(rom.Channel().Open(0, 0), rc::Ok);
    EXPECT_EQ(rom.Uninit(), rc::Ok);
    EXPECT_FALSE(rom.IsOpen());
    EXPECT_EQ(rom.Uninit(), rc::Ok);
}

TEST(BootRomDevice, OutOfRangeLengthsAreRefusedBeforeAnyPacket)
{
    test::ScriptedUsb usb;
    test::RecordingPlatform platform;
    BootRomDevice rom(usb, platform);
    ASSERT_EQ(rom.Channel().Count(0xFFFF, 0x448), 1u);
    ASSERT_EQ(rom.Channel().Open(0, 0), rc::Ok);
    // Larger than the longest length tried, so even a call that wrongly accepted 257 would stay
    // inside the buffer.
    std::uint8_t buffer[300] = {};
    EXPECT_EQ(rom.ReadMemory(0x08000000, buffer, 0), rc::ReadFailed);
    EXPECT_EQ(rom.ReadMemory(0x08000000, buffer, 257), rc::ReadFailed);
    EXPECT_EQ(rom.WriteMemory(0x08000000, buffer, 0), rc::WriteFailed);
    EXPECT_EQ(rom.WriteMemory(0x08000000, buffer, 257), rc::WriteFailed);
    EXPECT_EQ(rom.EraseSector(buffer, 0), rc::SectorEraseFailed);
    // 32 sectors would need 64 bytes of list plus a checksum, one more than a packet holds; 31
    // need 63.
    EXPECT_EQ(rom.EraseSector(buffer, 32), rc::SectorEraseFailed);
    EXPECT_EQ(rom.ErasePage(buffer, 32), rc::PageEraseFailed);
    // Empty because the length is checked before the command goes out, so the chip is never left
    // waiting in the middle of a command.
    EXPECT_TRUE(usb.sent.empty());
}

} // namespace
} // namespace velm
