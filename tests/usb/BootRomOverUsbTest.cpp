// SPDX-License-Identifier: Apache-2.0
// The whole host stack over real libusb: BootRomDevice on the libusb backend,
// talking to virtual chips behind emulated devices.

#include "UsbTestSupport.h"
#include "device/BootRomDevice.h"
#include "sim/VirtualChip.h"

#include <fmt/format.h>

#include <array>
#include <deque>
#include <ostream>
#include <string>

namespace velm::usbtest {
namespace {

using Chip = sim::VirtualChip;

// A virtual chip plugged into the emulated bus.
struct PluggedChip {
    PluggedChip(EmulatedBus& bus, std::uint16_t chipId, std::uint32_t serial)
        : chip(chipId, serial), responder(chip), device(bus.Add(chipId, responder))
    {
    }
    // The constructor builds the responder from the chip and the device from the responder, and
    // members are initialised in declaration order, so these three must stay in this order.
    Chip chip;
    ChipResponder<Chip> responder;
    EmulatedDevice& device;
};

std::string Hex(const std::vector<std::uint8_t>& bytes)
{
    return fmt::format("{:02X}", fmt::join(bytes, " "));
}

class BootRomOverUsbTest : public UsbPathTest {
protected:
    // Serials count up from 1 in plug order, so chips of the same product differ and Connected can
    // tell them apart. The returned reference survives later plugs, because growing a deque at its
    // end does not move its elements.
    PluggedChip& Plug(std::uint16_t chipId)
    {
        chips_.emplace_back(bus_, chipId, static_cast<std::uint32_t>(chips_.size() + 1));
        return chips_.back();
    }

    // The chip whose unique ID the connected device reports.
    PluggedChip* Connected(BootRomDevice& rom, std::uint16_t chipId)
    {
        // The ID is read through the open connection, so a match shows which chip really answers.
        // An unknown product or a failed read gives null, as does an ID that no plugged chip has.
        const auto* profile = sim::FindChipProfile(chipId);
        if (profile == nullptr)
            return nullptr;
        std::array<std::uint8_t, sim::kUidSize> uid{};
        if (rom.ReadMemory(profile->uidAddress, uid.data(), static_cast<std::uint32_t>(uid.size())) != rc::Ok)
            return nullptr;
        for (auto& plugged : chips_)
            if (plugged.chip.ChipId() == chipId && plugged.chip.UniqueId() == uid)
                return &plugged;
        return nullptr;
    }

    QuietPlatform platform_;
    std::deque<PluggedChip> chips_; // stable addresses
};

// For an IN packet, lead is only the part to compare, so an empty one accepts any content.
struct Expected {
    bool out;
    std::vector<std::uint8_t> lead; // OUT: the packet up to its last non-zero byte
};

TEST_F(BootRomOverUsbTest, CleanConnectIsTheFifteenPacketsOfTheSequence)
{
    PluggedChip& plugged = Plug(0x0448);
    BootRomDevice rom(Backend(), platform_);

    ASSERT_EQ(rom.Init(0, 0x0448), rc::Ok);

    // Each command byte is followed by its complement, such as 02 FD. The address packet carries
    // 0x20000800 high byte first, then the XOR of its bytes: 20 ^ 00 ^ 08 ^ 00 = 28. In 03 FC the
    // count is sent less one, so four bytes are read.
    const std::vector<Expected> expected = {
        {true, std::vector<std::uint8_t>(64, 0x7F)},
        {false, {}}, // 79 or 1F first, checked below
        {true, {0x00, 0xFF}},
        {false, {0x79}},
        {false, {}}, // Get reply, dropped
        {true, {0x02, 0xFD}},
        {false, {0x79}},
        {false, {}}, // Get ID reply, dropped
        {true, {0x11, 0xEE}},
        {false, {0x79}},
        {true, {0x20, 0x00, 0x08, 0x00, 0x28}},
        {false, {0x79}},
        {true, {0x03, 0xFC}},
        {false, {0x79}},
        {false, plugged.chip.Peek(0x20000800, 4)},
    };
    // Taken before Uninit, so that only the traffic of Init is counted.
    const std::vector<WirePacket> wire = plugged.device.Packets();
    ASSERT_EQ(wire.size(), expected.size());
    for (std::size_t i = 0; i < wire.size(); ++i) {
        SCOPED_TRACE(fmt::format("packet {}: {}", i + 1, Hex(wire[i].bytes)));
        EXPECT_EQ(wire[i].out, expected[i].out);
        // Must stop the test on a mismatch, since the std::equal below does not check where the
        // wire packet ends.
        ASSERT_EQ(wire[i].bytes.size(), 64u);
        // OUT packets are padded with zeros and so compared over all 64 bytes; IN packets only
        // over their lead.
        std::vector<std::uint8_t> want = expected[i].lead;
        if (expected[i].out)
            want.resize(64, 0x00);
        EXPECT_TRUE(std::equal(want.begin(), want.end(), wire[i].bytes.begin()));
    }
    EXPECT_TRUE(wire[1].bytes[0] == 0x79 || wire[1].bytes[0] == 0x1F);
    EXPECT_TRUE(plugged.device.InterfaceClaimed());
    EXPECT_TRUE(platform_.questions.empty());

    EXPECT_EQ(rom.Uninit(), rc::Ok);
    EXPECT_FALSE(plugged.device.InterfaceClaimed());
}

struct IndexCase {
    int index;
    std::uint16_t productId;
    ResultCode result;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// IndexCase.
void PrintTo(const IndexCase& c, std::ostream* os)
{
    *os << fmt::format("index {} of {:04X} -> {}", c.index, c.productId, CodeValue(c.result));
}

class BootRomIndexTest : public BootRomOverUsbTest, public ::testing::WithParamInterface<IndexCase> {};

// Three devices are on the bus but only two are 0448, so index 2 of 0448 must fail. A product with
// no device at all gives a different code from an index past the end.
TEST_P(BootRomIndexTest, IndexCountsAmongDevicesOfThatProduct)
{
    Plug(0x0448);
    Plug(0x0413);
    Plug(0x0448);
    const IndexCase c = GetParam();
    BootRomDevice rom(Backend(), platform_);

    EXPECT_EQ(rom.Init(c.index, c.productId), c.result);
    if (c.result == rc::Ok) {
        PluggedChip* connected = Connected(rom, c.productId);
        ASSERT_NE(connected, nullptr);
        EXPECT_TRUE(connected->device.InterfaceClaimed());
    }
    // Uninit must return Ok even when Init failed.
    EXPECT_EQ(rom.Uninit(), rc::Ok);
}

INSTANTIATE_TEST_SUITE_P(Bus, BootRomIndexTest,
                         ::testing::Values(IndexCase{0, 0x0448, rc::Ok}, IndexCase{1, 0x0448, rc::Ok},
                                           IndexCase{2, 0x0448, rc::OpenUsbFailed},
                                           IndexCase{0, 0x0413, rc::Ok},
                                           IndexCase{1, 0x0413, rc::OpenUsbFailed},
                                           IndexCase{0, 0x0999, rc::DeviceListFailed}));

TEST_F(BootRomOverUsbTest, TwoIndexesReachTwoChips)
{
    Plug(0x0448);
    Plug(0x0448);
    PluggedChip* reached[2] = {};
    for (int index = 0; index < 2; ++index) {
        BootRomDevice rom(Backend(), platform_);
        ASSERT_EQ(rom.Init(index, 0x0448), rc::Ok);
        reached[index] = Connected(rom, 0x0448);
        ASSERT_NE(reached[index], nullptr);
        rom.Uninit();
    }
    // Only the difference matters: which chip comes first is left to the bus.
    EXPECT_NE(reached[0], reached[1]);
}

TEST_F(BootRomOverUsbTest, FlashWrittenOverUsbReadsBack)
{
    PluggedChip& plugged = Plug(0x0413);
    BootRomDevice rom(Backend(), platform_);
    ASSERT_EQ(rom.Init(0, 0x0413), rc::Ok);

    // Sector number 3, high byte first, matching the address computed below.
    const std::uint8_t sector[2] = {0x00, 0x03};
    ASSERT_EQ(rom.EraseSector(sector, 1), rc::Ok);
    std::array<std::uint8_t, 256> data{};
    // The XOR gives each byte value exactly once, starting A5, A4, A7, so shifted or repeated data
    // would show.
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<std::uint8_t>(i ^ 0xA5);
    const std::uint32_t address = 0x08000000 + 3 * plugged.chip.Profile().sectorSize;
    ASSERT_EQ(rom.WriteMemory(address, data.data(), static_cast<std::uint32_t>(data.size())), rc::Ok);

    std::array<std::uint8_t, 256> back{};
    ASSERT_EQ(rom.ReadMemory(address, back.data(), static_cast<std::uint32_t>(back.size())), rc::Ok);
    EXPECT_EQ(back, data);
    // Looks into the chip directly, since a write and a read that went wrong in the same way would
    // still agree with each other.
    EXPECT_EQ(plugged.chip.Peek(address, data.size()), std::vector<std::uint8_t>(data.begin(), data.end()));
    rom.Uninit();
}

} // namespace
} // namespace velm::usbtest
