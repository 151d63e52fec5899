// SPDX-License-Identifier: Apache-2.0
// How often each operation waits on the bus, counted as an observer on the
// wire would: a transfer submitted while none is in flight starts a round
// trip. A host that waits once per packet fails here.
#include "device/BootRomDevice.h"
#include "sim/SimBus.h"
#include "support/RecordingPlatform.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace velm::test {
namespace {

struct RoundTripCase {
    const char* name;
    std::function<ResultCode(BootRomDevice&)> operation;
    std::uint64_t roundTrips;
    std::uint64_t packets; // both ways, the same as before batching
};

std::vector<std::uint8_t> g_data(256, 0x42);
std::vector<std::uint8_t> g_buffer(256);
const std::uint8_t g_sectors[] = {0x00, 0x02, 0x00, 0x03};

const RoundTripCase kCases[] = {
    // Command and address each with their ACK; length, data and checksum with the last ACK.
    {"write_256", [](BootRomDevice& d) { return d.WriteMemory(0x08000000, g_data.data(), 256); }, 3, 11},
    {"write_4", [](BootRomDevice& d) { return d.WriteMemory(0x08000100, g_data.data(), 4); }, 3, 7},
    // Command and address each with their ACK; the length with its ACK and all the data.
    {"read_256", [](BootRomDevice& d) { return d.ReadMemory(0x08000000, g_buffer.data(), 256); }, 3, 10},
    {"read_4", [](BootRomDevice& d) { return d.ReadMemory(0x20000800, g_buffer.data(), 4); }, 3, 7},
    // The command with its ACK; both parameter packets with the erase's ACK.
    {"erase_sectors", [](BootRomDevice& d) { return d.EraseSector(g_sectors, 2); }, 2, 5},
    {"erase_chip", [](BootRomDevice& d) { return d.EraseChip(); }, 2, 5},
    {"go", [](BootRomDevice& d) { return d.Go(0x08000000); }, 2, 4},
};

class RoundTrips : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(RoundTrips, OneForEachAnswerAwaited)
{
    const RoundTripCase& c = GetParam();
    sim::SimBus bus;
    bus.Attach(0x448);
    RecordingPlatform platform;
    BootRomDevice dfu(bus, platform);
    ASSERT_EQ(dfu.Init(0, 0x448), rc::Ok);
    bus.Model().Reset();

    ASSERT_EQ(c.operation(dfu), rc::Ok);
    const sim::BusTally tally = bus.Model().Tally();
    EXPECT_EQ(tally.roundTrips, c.roundTrips);
    EXPECT_EQ(tally.packets, c.packets);
    EXPECT_EQ(tally.packets, bus.Recorder().Size() - 15) << "the recorder shows the same packets";
}

INSTANTIATE_TEST_SUITE_P(Operations, RoundTrips, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RoundTrips, ConnectWaitsOncePerAnswerAndOncePerDroppedReply)
{
    sim::SimBus bus;
    bus.Attach(0x413);
    RecordingPlatform platform;
    BootRomDevice dfu(bus, platform);
    ASSERT_EQ(dfu.Init(0, 0x413), rc::Ok);
    const sim::BusTally tally = bus.Model().Tally();
    // Sync; Get and its reply; Get ID and its reply; the probe read.
    EXPECT_EQ(tally.roundTrips, 1u + 2u + 2u + 3u);
    EXPECT_EQ(tally.packets, 15u);
}

} // namespace
} // namespace velm::test
