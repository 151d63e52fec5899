// SPDX-License-Identifier: Apache-2.0
// The channel under the boot-ROM protocol: finding the device, claiming its
// interface and how long one transfer keeps trying.
#include "device/CountDevices.h"
#include "device/UsbChannel.h"
#include "support/ScriptedUsb.h"

#include <gtest/gtest.h>

#include <array>

namespace velm {
namespace {

TEST(UsbChannel, ClosedChannelMovesNothing)
{
    test::ScriptedUsb usb;
    UsbChannel channel(usb);
    std::array<std::uint8_t, 64> packet{};
    EXPECT_FALSE(channel.IsOpen());
    EXPECT_EQ(channel.Transfer(UsbChannel::kEndpointOut, packet.data(), 64), 0);
    EXPECT_FALSE(channel.WaitAck(0x79));
    channel.Close();
    EXPECT_TRUE(usb.sent.empty());
    EXPECT_EQ(usb.inRequests, 0);
}

TEST(UsbChannel, OpensTheIndexAmongDevicesOfTheCountedIds)
{
    test::ScriptedUsb usb; // one device, product 0x448
    UsbChannel channel(usb);
    EXPECT_EQ(CountDevices(usb, kBootRomVendorId, 0x413), 0u);
    EXPECT_EQ(channel.Count(kBootRomVendorId, 0x413), 0u);
    EXPECT_EQ(channel.Open(0, 0), rc::OpenUsbFailed) << "no device of that product";
    EXPECT_EQ(CountDevices(usb, 0x1234, 0x448), 0u) << "another vendor";

    EXPECT_EQ(channel.Count(kBootRomVendorId, 0x448), 1u);
    EXPECT_EQ(channel.Open(0, 1), rc::OpenUsbFailed) << "index beyond the list";
    EXPECT_FALSE(channel.IsOpen());
    EXPECT_EQ(channel.Open(0, 0), rc::Ok);
    EXPECT_TRUE(channel.IsOpen());
    channel.Close();
    EXPECT_FALSE(channel.IsOpen());
}

TEST(UsbChannel, ClaimFallsBackToTheNearestLowerInterface)
{
    test::ScriptedUsb usb; // only interface 0 can be claimed
    UsbChannel channel(usb);
    ASSERT_EQ(channel.Count(kBootRomVendorId, 0x448), 1u);
    EXPECT_EQ(channel.Open(2, 0), rc::Ok);
    EXPECT_EQ(usb.claims, (std::vector<int>{2, 1, 0}));
}

// Each try costs one transfer timeout (1000 ms); a transfer that moved
// nothing is tried again while budget is left.
TEST(UsbChannel, SilentTransferIsTriedOncePerSecondOfBudget)
{
    struct Case {
        int budgetMs;
        int silentAnswers; // timeouts before the packet comes
        int expectedTries;
        int expectedBytes;
    };
    const Case cases[] = {
        {1000, 5, 1, 0},  // the default budget: one try
        {0, 5, 1, 0},     // never less than one
        {2500, 5, 3, 0},
        {3000, 5, 3, 0},
        {3000, 2, 3, 64}, // the answer comes on the last try
        {3000, 3, 3, 0},  // one try too late
    };
    for (const Case& c : cases) {
        test::ScriptedUsb usb;
        for (int i = 0; i < c.silentAnswers; ++i)
            usb.answers.push_back(test::ScriptedUsb::Answer{{}, 0, UsbStatus::Timeout});
        usb.QueueByte(0x79);
        UsbChannel channel(usb);
        ASSERT_EQ(channel.Count(kBootRomVendorId, 0x448), 1u);
        ASSERT_EQ(channel.Open(0, 0), rc::Ok);
        std::array<std::uint8_t, 64> packet{};
        EXPECT_EQ(channel.Transfer(UsbChannel::kEndpointIn, packet.data(), 64, c.budgetMs), c.expectedBytes)
            << c.budgetMs << " ms, " << c.silentAnswers << " silent";
        EXPECT_EQ(usb.inRequests, c.expectedTries) << c.budgetMs << " ms, " << c.silentAnswers << " silent";
    }
}

} // namespace
} // namespace velm
