// A chip that misbehaves in the middle of a command: every operation ends with
// its own code, at once, and the handle is released afterwards.
#include "device/BootRomDevice.h"
#include "sim/SimBus.h"
#include "support/RecordingPlatform.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace velm::test {
namespace {

struct FaultCase {
    const char* name;
    std::function<void(sim::VirtualChip&)> arm; // counts start after the connect
    std::function<ResultCode(BootRomDevice&)> operation;
    ResultCode expected;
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
    {"write_gone_among_data", [](sim::VirtualChip& c) { c.GoneAt(7); }, Write, rc::WriteFailed},
    {"write_command_refused", [](sim::VirtualChip& c) { c.NackCommandAt(1); }, Write, rc::WriteFailed},
    {"write_silent", [](sim::VirtualChip& c) { c.SetSilent(true); }, Write, rc::WriteFailed},
    {"read_gone_among_data", [](sim::VirtualChip& c) { c.GoneAt(8); }, Read, rc::ReadFailed},
    {"read_short_data_packet", [](sim::VirtualChip& c) { c.ShortInAt(5, 10); }, Read, rc::ReadFailed},
    {"read_short_ack", [](sim::VirtualChip& c) { c.ShortInAt(2, 1); }, Read, rc::ReadFailed},
    {"read_command_refused", [](sim::VirtualChip& c) { c.NackCommandAt(1); }, Read, rc::ReadFailed},
    {"sector_erase_gone", [](sim::VirtualChip& c) { c.GoneAt(4); }, Erase, rc::SectorEraseFailed},
    {"sector_erase_refused", [](sim::VirtualChip& c) { c.NackCommandAt(1); }, Erase, rc::SectorEraseFailed},
    {"mass_erase_short_answer", [](sim::VirtualChip& c) { c.ShortInAt(2, 0); }, MassErase, rc::MassEraseFailed},
    {"go_gone_before_address", [](sim::VirtualChip& c) { c.GoneAt(3); }, Start, rc::RunAppFailed},
    {"go_refused", [](sim::VirtualChip& c) { c.NackCommandAt(1); }, Start, rc::RunAppFailed},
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
    c.arm(*chip);
    EXPECT_EQ(c.operation(rom), c.expected);
    EXPECT_EQ(rom.Uninit(), rc::Ok);
    EXPECT_FALSE(rom.IsOpen());
}

INSTANTIATE_TEST_SUITE_P(Faults, MidCommandFault, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace velm::test
