#include "device/KovaDfu.h"
#include "support/RecordingPlatform.h"
#include "support/ScriptedUsb.h"

#include <gtest/gtest.h>

namespace velm {
namespace {

class WaitAckTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(dfu.CountDevices(0xFFFF, 0x448), 1u);
        ASSERT_EQ(dfu.OpenDevice(0, 0), rc::Ok);
    }
    test::ScriptedUsb usb;
    test::RecordingPlatform platform;
    CKovaDfu dfu{usb, platform};
};

TEST_F(WaitAckTest, NackThenAckSucceeds)
{
    usb.QueueByte(0x1F);
    usb.QueueByte(0x79);
    EXPECT_TRUE(dfu.WaitAck(0x79));
    EXPECT_EQ(usb.inRequests, 2);
}

TEST_F(WaitAckTest, ThreeMissesFailEvenIfAFourthWouldAck)
{
    usb.QueueByte(0x1F);
    usb.QueueByte(0x00);
    usb.QueueByte(0x1F);
    usb.QueueByte(0x79);
    EXPECT_FALSE(dfu.WaitAck(0x79));
    EXPECT_EQ(usb.inRequests, 3);
    EXPECT_EQ(usb.answers.size(), 1u);
}

TEST_F(WaitAckTest, ATimeoutEndsTheWaitAfterOnePacket)
{
    EXPECT_FALSE(dfu.WaitAck(0x79));
    EXPECT_EQ(usb.inRequests, 1);
}

TEST_F(WaitAckTest, AShortPacketEndsTheWaitEvenIfItStartsWithAck)
{
    usb.QueueByte(0x79, 10);
    usb.QueueByte(0x79);
    EXPECT_FALSE(dfu.WaitAck(0x79));
    EXPECT_EQ(usb.inRequests, 1);
}

TEST(KovaDevice, PlainDeviceAnswersEverythingWithSuccessAndSendsNothing)
{
    test::ScriptedUsb usb;
    CKovaDevice device(usb);
    std::uint8_t buffer[4] = {1, 2, 3, 4};
    EXPECT_EQ(device.Init(0, 0x448), rc::Ok);
    EXPECT_EQ(device.WriteMemory(0x08000000, buffer, 4), rc::Ok);
    EXPECT_EQ(device.ReadMemory(0x08000000, buffer, 4), rc::Ok);
    EXPECT_EQ(device.ErasePage(buffer, 1), rc::Ok);
    EXPECT_EQ(device.EraseSector(buffer, 1), rc::Ok);
    EXPECT_EQ(device.EraseChip(), rc::Ok);
    EXPECT_EQ(device.Go(0x08000000), rc::Ok);
    EXPECT_EQ(device.Uninit(), rc::Ok);
    EXPECT_TRUE(usb.sent.empty());
    EXPECT_EQ(usb.inRequests, 0);
    EXPECT_EQ(buffer[0], 1);
}

TEST(KovaDevice, UninitWithoutOpenOrTwiceIsHarmless)
{
    test::ScriptedUsb usb;
    test::RecordingPlatform platform;
    CKovaDfu dfu(usb, platform);
    EXPECT_EQ(dfu.Uninit(), rc::Ok);
    ASSERT_EQ(dfu.CountDevices(0xFFFF, 0x448), 1u);
    ASSERT_EQ(dfu.OpenDevice(0, 0), rc::Ok);
    EXPECT_EQ(dfu.Uninit(), rc::Ok);
    EXPECT_FALSE(dfu.IsOpen());
    EXPECT_EQ(dfu.Uninit(), rc::Ok);
}

TEST(KovaDevice, OutOfRangeLengthsAreRefusedBeforeAnyPacket)
{
    test::ScriptedUsb usb;
    test::RecordingPlatform platform;
    CKovaDfu dfu(usb, platform);
    ASSERT_EQ(dfu.CountDevices(0xFFFF, 0x448), 1u);
    ASSERT_EQ(dfu.OpenDevice(0, 0), rc::Ok);
    std::uint8_t buffer[300] = {};
    EXPECT_EQ(dfu.ReadMemory(0x08000000, buffer, 0), rc::ReadFailed);
    EXPECT_EQ(dfu.ReadMemory(0x08000000, buffer, 257), rc::ReadFailed);
    EXPECT_EQ(dfu.WriteMemory(0x08000000, buffer, 0), rc::WriteFailed);
    EXPECT_EQ(dfu.WriteMemory(0x08000000, buffer, 257), rc::WriteFailed);
    EXPECT_EQ(dfu.EraseSector(buffer, 0), rc::SectorEraseFailed);
    EXPECT_EQ(dfu.EraseSector(buffer, 32), rc::SectorEraseFailed);
    EXPECT_EQ(dfu.ErasePage(buffer, 32), rc::PageEraseFailed);
    EXPECT_TRUE(usb.sent.empty());
}

} // namespace
} // namespace velm
