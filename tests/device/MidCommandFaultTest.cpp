// SPDX-License-Identifier: Apache-2.0
// A chip that misbehaves in the middle of a command: every operation ends with
// its own code, at once: nothing more is sent once the fault shows, and the
// handle is released afterwards.
#include "device/BootRomDevice.h"
#include "sim/SimBus.h"
#include "support/RecordingPlatform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

namespace velm::test {
namespace {

struct FaultCase {
    const char* name;
    std::function<void(sim::VirtualChip&)> arm; // counts start after the connect
    std::function<ResultCode(BootRomDevice&)> operation;
    ResultCode expected;
    // OUT packets the chip takes during the operation: those before the fault
    // shows. The packet cut off by a vanishing chip is not taken.
    std::uint64_t taken;
};

std::vector<std::uint8_t> g_page(256, 0x5A);
std::vector<std::uint8_t> g_buffer(256);
const std::uint8_t g_sectors[] = {0x00, 0x01};

ResultCode Write(BootRomDevice& d) { return d.WriteMemory(0x08000000, g_page.data(), 256); }
ResultCode Read(BootRomDevice& d) { return d.ReadMemory(0x08000000, g_buffer.data(), 256); }
ResultCode Erase(BootRomDevice& d) { return d.EraseSector(g_sectors, 1); }
ResultCode MassErase(BootRomDevice& d) { return d.EraseChip(); }
ResultCode Start(BootRomDevice& d) { return d.Go(0x08000000); }

const FaultCase kCases[] = {
    // Write: command, ACK, address, ACK, length, four data packets, checksum, ACK.
    {"write_gone_among_data", [](sim::VirtualChip& c) { c.GoneAt(7); }, Write, rc::WriteFailed, 4},
    {"write_command_refused", [](sim::VirtualChip& c) { c.NackCommandAt(1); }, Write, rc::WriteFailed, 1},
    {"write_silent", [](sim::VirtualChip& c) { c.SetSilent(true); }, Write, rc::WriteFailed, 1},
    // Read: command, ACK, address, ACK, length, ACK, four data packets.
    {"read_gone_among_data", [](sim::VirtualChip& c) { c.GoneAt(8); }, Read, rc::ReadFailed, 3},
    {"read_short_data_packet", [](sim::VirtualChip& c) { c.ShortInAt(5, 10); }, Read, rc::ReadFailed, 3},
    {"read_short_ack", [](sim::VirtualChip& c) { c.ShortInAt(2, 1); }, Read, rc::ReadFailed, 2},
    {"read_command_refused", [](sim::VirtualChip& c) { c.NackCommandAt(1); }, Read, rc::ReadFailed, 1},
    // Erase: command, ACK, the first two bytes of the block, the rest with its checksum, ACK.
    {"sector_erase_gone", [](sim::VirtualChip& c) { c.GoneAt(4); }, Erase, rc::SectorEraseFailed, 2},
    {"sector_erase_refused", [](sim::VirtualChip& c) { c.NackCommandAt(1); }, Erase, rc::SectorEraseFailed, 1},
    {"mass_erase_short_answer", [](sim::VirtualChip& c) { c.ShortInAt(2, 0); }, MassErase, rc::MassEraseFailed, 3},
    // Go: command, ACK, address, ACK.
    {"go_gone_before_address", [](sim::VirtualChip& c) { c.GoneAt(3); }, Start, rc::RunAppFailed, 1},
    {"go_refused", [](sim::VirtualChip& c) { c.NackCommandAt(1); }, Start, rc::RunAppFailed, 1},
};

class MidCommandFault : public ::testing::TestWithParam<FaultCase> {};

TEST_P(MidCommandFault, EndsWithTheOperationsCode)
{
    const FaultCase& c = GetParam();
    sim::SimBus bus;
    auto chip = bus.Attach(0x448);
    RecordingPlatform platform;
    BootRomDevice rom(bus, platform);
    ASSERT_EQ(rom.Init(0, 0x448), rc::Ok);
    const std::uint64_t takenBefore = chip->Counters().outPackets;
    bus.Recorder().Clear();
    c.arm(*chip);
    EXPECT_EQ(c.operation(rom), c.expected);
    EXPECT_EQ(chip->Counters().outPackets - takenBefore, c.taken);

    // Nothing reaches the chip once the fault shows: no OUT packet is taken
    // after the first transfer that failed or brought a refusal.
    const auto packets = bus.Recorder().Packets();
    const auto fault = std::find_if(packets.begin(), packets.end(), [](const sim::RecordedPacket& p) {
        const bool refusal = p.direction == sim::PacketDirection::In && p.transferred > 0 && p.bytes[0] == 0x1F;
        return p.status != UsbStatus::Ok || p.transferred < p.length || refusal;
    });
    ASSERT_NE(fault, packets.end()) << "the fault never showed on the wire";
    for (auto p = fault + 1; p != packets.end(); ++p)
        EXPECT_FALSE(p->direction == sim::PacketDirection::Out && p->status == UsbStatus::Ok)
            << "sent after the fault: " << sim::PacketRecorder::Describe(*p);

    EXPECT_EQ(rom.Uninit(), rc::Ok);
    EXPECT_FALSE(rom.IsOpen());
}

INSTANTIATE_TEST_SUITE_P(Faults, MidCommandFault, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace velm::test
