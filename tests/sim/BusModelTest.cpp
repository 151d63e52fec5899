// SPDX-License-Identifier: Apache-2.0
// The simulated bus's model: round trips as an observer on the wire counts
// them, and the time they and the chip's work take.
#include "sim/ChipWire.h"

#include "device/BootRomDevice.h"
#include "sim/BusModel.h"
#include "sim/SimBus.h"
#include "support/RecordingPlatform.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

namespace velm::test {
namespace {

using namespace std::chrono_literals;
using std::chrono::nanoseconds;

constexpr std::uint8_t kOut = 0x02;
constexpr std::uint8_t kIn = 0x81;

class BusModelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        chip = bus.Attach(0x448);
        UsbDeviceList list;
        ASSERT_TRUE(bus.GetDeviceList(list));
        handle = bus.Open(*list[0]);
        ASSERT_TRUE(handle);
        ASSERT_EQ(handle->ClaimInterface(0), 0);
    }

    sim::SimBus bus;
    std::shared_ptr<sim::VirtualChip> chip;
    std::unique_ptr<UsbHandle> handle;
};

TEST_F(BusModelTest, ATransferSubmittedWhileNoneIsInFlightStartsARoundTrip)
{
    std::array<std::uint8_t, 192> run{};
    run.fill(0x7F); // a sync, then two packets the synchronised chip refuses
    std::array<std::uint8_t, 192> answers{};

    // Three packets in one transfer: one round trip.
    EXPECT_EQ(handle->BulkTransfer(kOut, run.data(), 192, 1000).transferred, 192);
    EXPECT_EQ(bus.Model().Tally().roundTrips, 1u);
    // Their three answers, one transfer after the other: a round trip each.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(handle->BulkTransfer(kIn, answers.data(), 64, 1000).transferred, 64);
    // A packet and its answer submitted together: one.
    Packet get = Cmd(0x02);
    const UsbExchangeResult pair = handle->Exchange(kOut, get.data(), 64, kIn, answers.data(), 128, 1000);
    EXPECT_EQ(pair.out.status, UsbStatus::Ok);
    EXPECT_EQ(pair.in.status, UsbStatus::Ok);
    EXPECT_EQ(pair.in.transferred, 128) << "the ACK and the reply";
    EXPECT_EQ(answers[0], sim::kAck);
    EXPECT_EQ(answers[65], 0x04);

    const sim::BusTally tally = bus.Model().Tally();
    EXPECT_EQ(tally.roundTrips, 5u);
    EXPECT_EQ(tally.transfers, 6u);
    EXPECT_EQ(tally.packets, 9u);
    EXPECT_EQ(tally.roundTripsByPackets, (std::vector<std::uint64_t>{0, 3, 0, 2}));
    EXPECT_EQ(bus.Recorder().Size(), 9u) << "the recorder shows packets, not transfers";
}

TEST_F(BusModelTest, ExchangeWithAGoneChipEndsBothHalvesAsNoDevice)
{
    bus.Unplug(*chip);
    Packet sync = SyncPacket();
    Packet answer{};
    const UsbExchangeResult pair = handle->Exchange(kOut, sync.data(), 64, kIn, answer.data(), 64, 1000);
    EXPECT_EQ(pair.out.status, UsbStatus::NoDevice);
    EXPECT_EQ(pair.in.status, UsbStatus::NoDevice);
    EXPECT_EQ(bus.Model().Tally().roundTrips, 1u);
    EXPECT_EQ(bus.Model().Tally().packets, 0u);
}

TEST_F(BusModelTest, ASilentChipLetsTheExchangesInWaitItsWholeTimeout)
{
    Packet sync = SyncPacket();
    Packet answer{};
    chip->SetSilent(true);
    const UsbExchangeResult pair = handle->Exchange(kOut, sync.data(), 64, kIn, answer.data(), 64, 1000);
    EXPECT_EQ(pair.out.status, UsbStatus::Ok);
    EXPECT_EQ(pair.in.status, UsbStatus::Timeout);
    EXPECT_EQ(chip->ModelledTime(), 1000ms);
    EXPECT_EQ(bus.Model().Tally().chipTime, 1000ms) << "the host waited that long in the round trip";
}

// A round trip lasts its latency, or the wire time of its packets when that is
// longer; the chip's erase and program work comes on top.
TEST(BusModelTime, RoundTripsPacketsAndChipWorkAddUp)
{
    sim::SimBus bus;
    auto chip = bus.Attach(0x448);
    chip->SetEraseTime(5ms, 30ms);
    chip->SetProgramTime(16us); // 64 words of a page: 1.024 ms
    RecordingPlatform platform;
    BootRomDevice dfu(bus, platform);
    ASSERT_EQ(dfu.Init(0, 0x448), rc::Ok);

    bus.Model().Reset();
    const std::uint8_t sector[] = {0x00, 0x01};
    ASSERT_EQ(dfu.EraseSector(sector, 1), rc::Ok);
    sim::BusTally tally = bus.Model().Tally();
    EXPECT_EQ(tally.chipTime, 5ms);
    // Two round trips of 2 and 3 packets: within a 1 ms frame both; at
    // 125 us the three packets need a little longer on the wire.
    EXPECT_EQ(sim::BusModel::ModelledTime(tally, sim::kFrameRoundTrip), 2ms + 5ms);
    EXPECT_EQ(sim::BusModel::ModelledTime(tally, sim::kMicroframeRoundTrip),
              125us + 3 * sim::kMicroframeRoundTrip.packet + 5ms);

    bus.Model().Reset();
    const std::vector<std::uint8_t> page(256, 0x11);
    ASSERT_EQ(dfu.WriteMemory(0x08002000, page.data(), 256), rc::Ok);
    tally = bus.Model().Tally();
    EXPECT_EQ(tally.chipTime, 1ms) << "what is under the clock's millisecond waits for the next write";
    EXPECT_EQ(sim::BusModel::ModelledTime(tally, sim::kFrameRoundTrip), 3ms + 1ms);
    // Command and address fit 125 us; the run of six OUT packets and the ACK
    // needs seven packets' wire time.
    EXPECT_EQ(sim::BusModel::ModelledTime(tally, sim::kMicroframeRoundTrip),
              250us + 7 * sim::kMicroframeRoundTrip.packet + 1ms);

    // Three more pages: 4 x 1.024 ms of work in all.
    bus.Model().Reset();
    for (std::uint32_t i = 1; i <= 3; ++i)
        ASSERT_EQ(dfu.WriteMemory(0x08002000 + 256 * i, page.data(), 256), rc::Ok);
    EXPECT_EQ(bus.Model().Tally().chipTime, 3ms);
    EXPECT_EQ(chip->ModelledTime(), 5ms + 4ms);
}

} // namespace
} // namespace velm::test
