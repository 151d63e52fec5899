// SPDX-License-Identifier: Apache-2.0
// Erases take modelled time: the ACK is held until the chip's clock reaches the
// end of the erase, and that clock moves only while the host waits for an IN
// packet. Nothing here sleeps.
#include "sim/ChipWire.h"

#include "sim/SimBus.h"
#include "sim/VirtualChip.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>

namespace velm::test {
namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;
using sim::kAck;
using sim::VirtualChip;

constexpr std::uint32_t kFlash = 0x08000000;

class ChipTimingTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(wire.Sync(), kAck); }
    VirtualChip chip{0x448};
    ChipWire wire{chip};
};

TEST_F(ChipTimingTest, AckComesOnlyOnceTheEraseHasTakenItsTime)
{
    chip.SetEraseTime(1500ms, 25s);
    ASSERT_TRUE(chip.Poke(kFlash, std::vector<std::uint8_t>(0x4000, 0x00)));
    const milliseconds start = chip.ModelledTime();

    // Two sectors: 3 s, waited for in 1 s reads as a retrying host does.
    EXPECT_EQ(wire.EraseSectors({0, 1}), -1);
    EXPECT_EQ(chip.ModelledTime() - start, 1000ms);
    EXPECT_EQ(wire.Send(Cmd(0x02)), UsbStatus::Timeout) << "busy: the packet is not taken";
    EXPECT_EQ(wire.Answer(), -1);
    EXPECT_EQ(chip.ModelledTime() - start, 2000ms);
    EXPECT_EQ(wire.Answer(), kAck);
    EXPECT_EQ(chip.ModelledTime() - start, 3000ms) << "the clock stops when the ACK is due";
    EXPECT_EQ(chip.Peek(kFlash, 0x4000), std::vector<std::uint8_t>(0x4000, 0xFF));

    EXPECT_EQ(wire.Command(0x02), kAck) << "ready for the next command";
    EXPECT_EQ(chip.Counters().erases, 1u);
}

TEST_F(ChipTimingTest, ClockMovesOnlyWhileTheHostWaitsForAnInPacket)
{
    chip.SetEraseTime(1500ms, 25s);
    wire.wait = 0ms;
    ASSERT_EQ(wire.Command(0x44), kAck);
    const milliseconds start = chip.ModelledTime();
    EXPECT_EQ(start, 0ms) << "a queued answer is handed out without waiting";
    wire.Send(Bytes({0xFF, 0xFF}));
    wire.Send(Bytes({0x00}));

    // Neither OUT packets, listing the bus, looking at memory nor an IN that
    // does not wait move the clock.
    EXPECT_EQ(wire.Send(Cmd(0x02)), UsbStatus::Timeout);
    chip.DeviceListTick();
    chip.Peek(kFlash, 4);
    Packet p{};
    EXPECT_EQ(chip.HostIn(p.data(), 64).status, UsbStatus::Timeout);
    EXPECT_EQ(chip.ModelledTime(), start);

    EXPECT_EQ(chip.HostIn(p.data(), 64, 24999ms).status, UsbStatus::Timeout);
    EXPECT_EQ(chip.HostIn(p.data(), 64, 1ms).status, UsbStatus::Ok);
    EXPECT_EQ(p[0], kAck);
    EXPECT_EQ(chip.ModelledTime(), 25s);

    // With nothing to come, a waiting host lets the whole wait pass.
    EXPECT_EQ(chip.HostIn(p.data(), 64, 1000ms).status, UsbStatus::Timeout);
    EXPECT_EQ(chip.ModelledTime(), 26s);
}

TEST_F(ChipTimingTest, RefusedOrInstantErasesAnswerAtOnce)
{
    chip.SetEraseTime(1500ms, 25s);
    wire.wait = 0ms;
    EXPECT_EQ(wire.EraseSectors({16}), sim::kNack) << "a refusal takes no time";
    chip.SetEraseTime(0ms, 0ms);
    EXPECT_EQ(wire.EraseSectors({0, 1, 2}), kAck);
    EXPECT_EQ(wire.Erase({0xFF, 0xFF}), kAck);
    EXPECT_EQ(chip.ModelledTime(), 0ms);
}

TEST_F(ChipTimingTest, ProgrammingHoldsTheAckForItsWordsAndAddsUpWhatIsShorterThanTheClock)
{
    chip.SetProgramTime(400us);
    wire.wait = 0ms;
    // Two words: 0.8 ms, under the clock's millisecond, so the ACK comes at
    // once and the rest waits for the next write.
    EXPECT_EQ(wire.Write(kFlash, {1, 2, 3, 4, 5, 6, 7, 8}), kAck);
    EXPECT_EQ(chip.ModelledTime(), 0ms);
    // Three more: 1.2 ms, with the carried 0.8 ms 2 ms in all.
    EXPECT_EQ(wire.Write(kFlash + 8, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}), -1) << "still programming";
    EXPECT_EQ(wire.Send(Cmd(0x02)), UsbStatus::Timeout) << "busy: the packet is not taken";
    Packet p{};
    EXPECT_EQ(chip.HostIn(p.data(), 64, 1ms).status, UsbStatus::Timeout);
    EXPECT_EQ(chip.HostIn(p.data(), 64, 5ms).status, UsbStatus::Ok);
    EXPECT_EQ(p[0], kAck);
    EXPECT_EQ(chip.ModelledTime(), 2ms);
    EXPECT_EQ(chip.Peek(kFlash, 12), (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 1, 2, 3, 4}));

    chip.ClearFaults();
    EXPECT_EQ(wire.Write(kFlash + 0x100, std::vector<std::uint8_t>(256, 0)), kAck) << "no program time by default";
}

TEST_F(ChipTimingTest, RestartDropsAHeldAck)
{
    chip.SetEraseTime(1500ms, 25s);
    wire.wait = 0ms;
    EXPECT_EQ(wire.Erase({0xFF, 0xFF}), -1);
    chip.Unplug();
    chip.Plug();
    wire.wait = 30s;
    EXPECT_EQ(wire.Sync(), kAck) << "freshly booted, not busy";
    EXPECT_EQ(wire.Answer(), -1) << "the old ACK is gone";
}

// The erase as a host drives it through a bus handle, whose transfer timeout
// is the modelled time it waits for each IN packet.
struct HostCase {
    const char* name;
    std::uint16_t chipId;
    milliseconds perSector;
    milliseconds mass;
    int sectors;         // 0: mass erase
    milliseconds inWait; // per IN transfer
    int inAttempts;      // IN transfers tried before giving up
    bool silent;
    bool acknowledged;
};

void PrintTo(const HostCase& c, std::ostream* os)
{
    *os << c.name;
}

class EraseOverBusTest : public ::testing::TestWithParam<HostCase> {};

TEST_P(EraseOverBusTest, AckArrivesWithinTheHostsWaitOrNotAtAll)
{
    const HostCase& c = GetParam();
    sim::SimBus bus;
    auto chip = bus.Attach(c.chipId);
    if (c.perSector.count() >= 0)
        chip->SetEraseTime(c.perSector, c.mass);
    UsbDeviceList list;
    ASSERT_TRUE(bus.GetDeviceList(list));
    auto handle = bus.Open(*list.at(0));
    ASSERT_TRUE(handle);
    ASSERT_EQ(handle->ClaimInterface(0), 0);
    auto send = [&](Packet p) { return handle->BulkTransfer(0x02, p.data(), 64, 1000).status; };
    auto receive = [&](milliseconds wait) {
        Packet p{};
        const auto r = handle->BulkTransfer(0x81, p.data(), 64, static_cast<unsigned>(wait.count()));
        return r.status == UsbStatus::Ok && r.transferred == 64 ? p[0] : -1;
    };

    ASSERT_EQ(send(SyncPacket()), UsbStatus::Ok);
    ASSERT_EQ(receive(1000ms), kAck);
    ASSERT_EQ(send(Cmd(0x44)), UsbStatus::Ok);
    ASSERT_EQ(receive(1000ms), kAck);
    chip->SetSilent(c.silent);
    if (c.sectors == 0) {
        send(Bytes({0xFF, 0xFF}));
        send(Bytes({0x00}));
    } else {
        send(Bytes({0x20, static_cast<std::uint8_t>(c.sectors - 1)}));
        Packet list{};
        std::uint8_t checksum = 0x20 ^ static_cast<std::uint8_t>(c.sectors - 1);
        for (int i = 0; i < c.sectors; ++i) {
            list[static_cast<std::size_t>(2 * i + 1)] = static_cast<std::uint8_t>(i);
            checksum ^= static_cast<std::uint8_t>(i);
        }
        list[static_cast<std::size_t>(2 * c.sectors)] = checksum;
        send(list);
    }
    const milliseconds start = chip->ModelledTime();
    int answer = -1;
    for (int attempt = 0; attempt < c.inAttempts && answer == -1; ++attempt)
        answer = receive(c.inWait);

    EXPECT_EQ(answer, c.acknowledged ? kAck : -1);
    if (c.acknowledged && c.perSector.count() >= 0) {
        const milliseconds took = c.sectors == 0 ? c.mass : c.perSector * c.sectors;
        EXPECT_EQ(chip->ModelledTime() - start, took) << "answered as soon as the erase was done";
    }
}

constexpr milliseconds kDefaults{-1};

INSTANTIATE_TEST_SUITE_P(
    Hosts, EraseOverBusTest,
    ::testing::Values(
        // A host that waits 2 s per sector plus 1 s, or 30 s for a mass erase.
        HostCase{"sixteen_slow_sectors_one_long_wait", 0x448, 1500ms, 25s, 16, 33s, 1, false, true},
        HostCase{"sixteen_slow_sectors_retried_reads", 0x413, 1500ms, 25s, 16, 1s, 33, false, true},
        HostCase{"slow_mass_erase_long_wait", 0x413, 1500ms, 25s, 0, 30s, 1, false, true},
        HostCase{"silent_chip_long_wait", 0x448, 1500ms, 25s, 16, 33s, 1, true, false},
        HostCase{"silent_chip_mass_erase", 0x448, 1500ms, 25s, 0, 30s, 1, true, false},
        // One IN packet of 1000 ms is too short for a slow erase.
        HostCase{"slow_sector_one_second", 0x448, 1500ms, 25s, 1, 1s, 1, false, false},
        HostCase{"slow_mass_erase_one_second", 0x448, 1500ms, 25s, 0, 1s, 1, false, false},
        // A fresh chip's erases fit one IN packet of 1000 ms, even the longest list.
        HostCase{"defaults_31_sectors_one_second", 0x413, kDefaults, kDefaults, 31, 1s, 1, false, true},
        HostCase{"defaults_mass_erase_one_second_a100", 0x448, kDefaults, kDefaults, 0, 1s, 1, false, true},
        HostCase{"defaults_mass_erase_one_second_b200", 0x413, kDefaults, kDefaults, 0, 1s, 1, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace velm::test
