// SPDX-License-Identifier: Apache-2.0
// The hooks for interruption tests: a listener told of every OUT packet the
// chip takes, and whether the chip is between commands.
#include "sim/ChipWire.h"

#include "sim/VirtualChip.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace velm::test {
namespace {

using namespace std::chrono_literals;
using sim::kAck;
using sim::VirtualChip;

constexpr std::uint32_t kFlash = 0x08000000;

// The final packet of a write of `n` bytes 0x5A.
Packet WriteFinal(std::size_t n)
{
    // The checksum starts from n - 1, the length byte sent earlier, and covers all n data bytes
    // although only the last n % 64 travel here. For n = 68, p[0] to p[3] hold data and p[4] the
    // checksum: the 68 equal bytes cancel in pairs, leaving 67. When n is a multiple of 64 the
    // packet carries the checksum alone.
    Packet p{};
    auto checksum = static_cast<std::uint8_t>(n - 1);
    for (std::size_t i = 0; i < n % 64; ++i)
        p[i] = 0x5A;
    for (std::size_t i = 0; i < n; ++i)
        checksum ^= 0x5A;
    p[n % 64] = checksum;
    return p;
}

TEST(ChipHooks, AwaitingCommandOnlyOnceACommandsLastPacketIsIn)
{
    struct Step {
        Packet packet;
        bool awaiting; // after the packet
    };
    Packet data{};
    data.fill(0x5A);
    auto badAddress = Addr(kFlash);
    // Spoils the XOR byte, so the chip refuses the address and the command ends there, without
    // waiting for a length.
    badAddress[4] ^= 0x01;
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    // The parameters must be valid or a command would end early. Lengths are sent minus one, so 67
    // means 68 bytes and 0x03 with its complement 0xFC means 4. For sector 2 the checksum is 0x20
    // ^ 0x00 ^ 0x00 ^ 0x02 = 0x22; for 0xFF, 0xFF it is 0, so an all-zero packet ends the mass
    // erase.
    const Case cases[] = {
        {"Get", {{Cmd(0x00), true}}},
        {"Read Memory", {{Cmd(0x11), false}, {Addr(kFlash), false}, {Bytes({0x03, 0xFC}), true}}},
        {"Read Memory, address refused", {{Cmd(0x11), false}, {badAddress, true}}},
        {"Write Memory of 68 bytes",
         {{Cmd(0x31), false}, {Addr(kFlash), false}, {Bytes({67}), false}, {data, false}, {WriteFinal(68), true}}},
        {"Write Memory of 4 bytes", {{Cmd(0x31), false}, {Addr(kFlash), false}, {Bytes({3}), false}, {WriteFinal(4), true}}},
        {"Extended Erase, sectors", {{Cmd(0x44), false}, {Bytes({0x20, 0x00}), false}, {Bytes({0x00, 0x02, 0x22}), true}}},
        {"Extended Erase, slow mass erase, ACK still held",
         {{Cmd(0x44), false}, {Bytes({0xFF, 0xFF}), false}, {Bytes({}), true}}},
        {"Go", {{Cmd(0x21), false}, {Addr(kFlash), true}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VirtualChip chip(0x448);
        chip.SetEraseTime(0ms, 25s);
        // With no wait, the reads below never move the modelled clock, so the 25 s mass erase is
        // still running when its last packet is checked.
        ChipWire wire{chip, 0ms};
        ASSERT_EQ(wire.Sync(), kAck);
        EXPECT_TRUE(chip.AwaitingCommand());
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            ASSERT_EQ(wire.Send(c.steps[i].packet), UsbStatus::Ok) << "packet " << i;
            EXPECT_EQ(chip.AwaitingCommand(), c.steps[i].awaiting) << "after packet " << i;
            // Drains the answers only after the check, which shows that the state depends on
            // packets received and not on what the host has read.
            while (wire.Recv()) {
            }
        }
    }
}

TEST(ChipHooks, OutPacketListenerCountsEveryPacketTakenAndRunsOutsideTheLock)
{
    VirtualChip chip(0x448);
    ChipWire wire{chip};
    std::vector<std::uint64_t> indices;
    std::vector<bool> awaiting;
    // The listener calls back into the chip on purpose: were it run with a plain mutex still held,
    // this call would hang.
    chip.SetOutPacketListener([&](std::uint64_t index) {
        indices.push_back(index);
        awaiting.push_back(chip.AwaitingCommand()); // takes the chip's lock
    });

    ASSERT_EQ(wire.Sync(), kAck);                  // 1
    ASSERT_EQ(wire.Command(0x31), kAck);           // 2
    wire.Send(Addr(kFlash));                       // 3
    ASSERT_EQ(wire.Answer(), kAck);
    wire.Send(Bytes({3}));                         // 4
    wire.Send(WriteFinal(4));                      // 5
    ASSERT_EQ(wire.Answer(), kAck);
    const std::uint8_t nothing[1] = {};
    EXPECT_EQ(chip.HostOut(nothing, 0).transferred, 0) << "an empty packet carries nothing";

    chip.SetEraseTime(1s, 1s);
    // The command's own ACK is queued at once and needs no wait, but the erase's ACK is a modelled
    // second away, so all three packets go out and the result is -1.
    wire.wait = 0ms;
    EXPECT_EQ(wire.EraseSectors({1}), -1);         // 6, 7, 8
    EXPECT_EQ(wire.Send(Cmd(0x02)), UsbStatus::Timeout) << "busy erasing: not taken";
    // Exactly the erase time, so this one read reaches the held ACK.
    wire.wait = 1s;
    ASSERT_EQ(wire.Answer(), kAck);

    chip.SetSilent(true);
    wire.Send(Cmd(0x02));                          // 9: a silent chip still takes it
    chip.SetSilent(false);
    chip.Unplug();
    EXPECT_EQ(wire.Send(Cmd(0x02)), UsbStatus::NoDevice);

    EXPECT_EQ(indices, (std::vector<std::uint64_t>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
    // True after the sync (1) and after the last packets of the write (5) and the erase (8), the
    // latter even though the erase is still running. Packet 9 stays true because a silent chip
    // does not start the command.
    EXPECT_EQ(awaiting, (std::vector<bool>{true, false, false, false, true, false, false, true, true}));
    EXPECT_EQ(chip.Counters().outPackets, 9u);

    chip.SetOutPacketListener({});
    // The chip has to be back on the bus, or the sync would not be taken and the unchanged count
    // would prove nothing.
    chip.Plug();
    wire.Sync();
    EXPECT_EQ(indices.size(), 9u) << "no listener, no call";
}

} // namespace
} // namespace velm::test
