// SPDX-License-Identifier: Apache-2.0
#include "sim/ChipWire.h"

#include "sim/VirtualChip.h"

#include <gtest/gtest.h>

namespace velm::test {
namespace {

using sim::kAck;
using sim::kNack;
using sim::VirtualChip;

constexpr std::uint32_t kFlash = 0x08000000;

// The wire keeps a reference to the chip, so the chip is declared first. The chip starts
// unsynchronised, which is why most tests open with a sync before they arm a fault. Positions for
// the IN faults and for GoneAt count from the call that arms them: the sync's ACK, read earlier,
// is not IN 1.
class ChipFaultTest : public ::testing::Test {
protected:
    VirtualChip chip{0x448};
    ChipWire wire{chip};
};

TEST_F(ChipFaultTest, NackHitsTheNthCommandPacketCountingSyncs)
{
    // Armed before any traffic, so the sync is packet 1, Get is 2 and the first Get ID is 3.
    chip.NackCommandAt(3);
    EXPECT_EQ(wire.Sync(), kAck);        // 1
    EXPECT_EQ(wire.Command(0x00), kAck); // 2
    // Takes the Get reply off the queue; left there, it would be read as the answer to the next
    // command.
    wire.Recv();
    EXPECT_EQ(wire.Command(0x02), kNack); // 3: refused, not carried out
    EXPECT_EQ(wire.Answer(), -1) << "no Get ID reply after the refusal";
    EXPECT_EQ(wire.Command(0x02), kAck) << "only the one packet is refused";
}

TEST_F(ChipFaultTest, NackedSyncLeavesTheChipUnsynchronised)
{
    chip.NackCommandAt(1);
    EXPECT_EQ(wire.Sync(), kNack);
    EXPECT_FALSE(chip.Synchronised());
    // The fault was spent on the first sync, so a plain retry is enough to recover.
    EXPECT_EQ(wire.Sync(), kAck);
}

TEST_F(ChipFaultTest, SilentChipTakesPacketsAndAnswersNothing)
{
    ASSERT_EQ(wire.Sync(), kAck);
    chip.SetSilent(true);
    EXPECT_EQ(wire.Send(Cmd(0x00)), UsbStatus::Ok);
    Packet p{};
    EXPECT_EQ(chip.HostIn(p.data(), 64).status, UsbStatus::Timeout);
    // Write stops at its first step: the command gets no ACK, so neither address nor data is ever
    // sent.
    EXPECT_EQ(wire.Write(kFlash, {0x00}), -1);
    chip.SetSilent(false);
    EXPECT_EQ(chip.Peek(kFlash, 1)[0], 0xFF) << "a silent chip does nothing";
    // No new sync is needed, and the packets taken while silent left neither a queued answer nor a
    // half-finished command behind.
    EXPECT_EQ(wire.Command(0x02), kAck);
}

TEST_F(ChipFaultTest, ShortPacketAtTheNthIn)
{
    ASSERT_EQ(wire.Sync(), kAck);
    chip.ShortInAt(2, 10);
    ASSERT_EQ(wire.Command(0x02), kAck); // IN 1
    Packet p{};
    // Reads from the chip directly because ChipWire::Recv turns a short packet into no packet,
    // which would hide the status and the length checked here.
    const auto r = chip.HostIn(p.data(), 64); // IN 2
    EXPECT_EQ(r.status, UsbStatus::Ok);
    EXPECT_EQ(r.transferred, 10);
    // The chip ID 0x448 is split over the reply, 0x04 in byte 1 and 0x48 in byte 2, so the ten
    // bytes that did arrive are genuine.
    EXPECT_EQ(p[1], 0x04);
    EXPECT_EQ(wire.Command(0x02), kAck);
    EXPECT_TRUE(wire.Recv()) << "later packets are whole again";
}

TEST_F(ChipFaultTest, ExtraPacketsComeAheadOfTheNthInAndTheAnswersFollow)
{
    ASSERT_EQ(wire.Sync(), kAck);
    // The ACK is IN 1 and passes untouched. The two extra NACKs are then put in front of IN 2, the
    // Get ID reply, which is delayed but not lost.
    chip.ExtraInAt(2, kNack, 2);
    ASSERT_EQ(wire.Command(0x02), kAck); // IN 1
    EXPECT_EQ(wire.Answer(), kNack);     // two extra
    EXPECT_EQ(wire.Answer(), kNack);
    const auto reply = wire.Recv();      // IN 2, as the chip meant it
    ASSERT_TRUE(reply);
    EXPECT_EQ((*reply)[2], 0x48);
    EXPECT_EQ(wire.Command(0x02), kAck) << "one fault, used up";
}

TEST_F(ChipFaultTest, ReplacedAnswerLeavesTheChipGoingOnAsIfItWasSent)
{
    ASSERT_EQ(wire.Sync(), kAck);
    chip.ReplaceInAt(1, 0x00);
    EXPECT_EQ(wire.Command(0x02), 0x00);
    const auto reply = wire.Recv();
    ASSERT_TRUE(reply) << "the Get ID reply follows its lost ACK";
    EXPECT_EQ((*reply)[0], 0x01);
    // One ACK for the sync and one for Get ID: the replaced answer still counts, because the chip
    // acts as if its own byte had gone out.
    EXPECT_EQ(chip.Counters().acks, 2u);
}

TEST_F(ChipFaultTest, GoneAtTheNthTransferStaysGoneUntilPlugged)
{
    ASSERT_EQ(wire.Sync(), kAck);
    const std::uint64_t before = chip.Enumeration();
    // OUT and IN transfers share this count: the command is 1, its ACK is 2, and the read of the
    // reply is the one that fails.
    chip.GoneAt(3);
    EXPECT_EQ(wire.Send(Cmd(0x00)), UsbStatus::Ok); // 1
    EXPECT_EQ(wire.Answer(), kAck);                 // 2
    Packet p{};
    EXPECT_EQ(chip.HostIn(p.data(), 64).status, UsbStatus::NoDevice); // 3
    EXPECT_EQ(chip.HostOut(p.data(), 64).status, UsbStatus::NoDevice);
    EXPECT_FALSE(chip.OnBus());
    EXPECT_FALSE(chip.Plugged());
    EXPECT_FALSE(chip.DeviceListTick()) << "an unplugged chip does not come back by itself";

    chip.Plug();
    EXPECT_TRUE(chip.OnBus());
    EXPECT_EQ(chip.Enumeration(), before + 1);
    // This overload names the enumeration the caller belongs to. Plugging in raised the number by
    // one, so a reader still using the old number gets NoDevice although the chip is back.
    EXPECT_EQ(chip.HostIn(before, p.data(), 64).status, UsbStatus::NoDevice) << "old enumeration";
    EXPECT_EQ(wire.Sync(), kAck);
}

TEST_F(ChipFaultTest, LateReturnKeepsTheChipAwayForThatManyTicks)
{
    ASSERT_EQ(wire.Sync(), kAck);
    chip.SetLateReturn(3);
    wire.Send(Cmd(0x92));
    wire.Answer();
    wire.Answer();
    ASSERT_FALSE(chip.OnBus());
    // Three ticks pass with the chip still away; the fourth is the one that brings it back and
    // returns true.
    for (int tick = 0; tick < 3; ++tick) {
        EXPECT_FALSE(chip.DeviceListTick()) << "tick " << tick;
        EXPECT_FALSE(chip.OnBus());
    }
    EXPECT_TRUE(chip.DeviceListTick());
    EXPECT_TRUE(chip.OnBus());
}

TEST_F(ChipFaultTest, CorruptByteFlipsABitWhereverThatAddressIsProgrammed)
{
    ASSERT_EQ(wire.Sync(), kAck);
    chip.SetCorruptByte(kFlash + 2, 0x10);
    ASSERT_EQ(wire.Write(kFlash, {0x11, 0x22, 0x33, 0x44}), kAck);
    // Only the byte at offset 2 differs: 0x33 ^ 0x10 = 0x23. The write was still answered with an
    // ACK, so the damage shows only when memory is read back.
    EXPECT_EQ(chip.Peek(kFlash, 4), (std::vector<std::uint8_t>{0x11, 0x22, 0x23, 0x44}));

    chip.ClearFaults();
    ASSERT_EQ(wire.Write(kFlash + 0x100, {0x11, 0x22, 0x33, 0x44}), kAck);
    EXPECT_EQ(chip.Peek(kFlash + 0x100, 4), (std::vector<std::uint8_t>{0x11, 0x22, 0x33, 0x44}));
}

TEST_F(ChipFaultTest, UnreadAnswersEventuallyStopOutPackets)
{
    ASSERT_EQ(wire.Sync(), kAck);
    int taken = 0;
    // Each Get ID queues two answers, its ACK and its reply, so the chip takes half the queue
    // limit in commands before it refuses one. The bound of 100 ends the loop should no refusal
    // come.
    while (wire.Send(Cmd(0x02)) == UsbStatus::Ok && taken < 100)
        ++taken;
    EXPECT_EQ(taken, static_cast<int>(sim::kAnswerQueueLimit / 2));
    // Two reads free the room that one more command's ACK and reply need.
    wire.Recv();
    wire.Recv();
    EXPECT_EQ(wire.Send(Cmd(0x02)), UsbStatus::Ok) << "room again once answers are read";
}

} // namespace
} // namespace velm::test
