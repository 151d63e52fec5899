// SPDX-License-Identifier: Apache-2.0
#include "sim/ChipWire.h"

#include "sim/VirtualChip.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace velm::test {
namespace {

using sim::kAck;
using sim::kNack;
using sim::VirtualChip;

// Checks the simulated boot ROM packet by packet, with no bus or host link between: ChipWire sends
// commands and reads answers, while direct calls on the chip prepare and inspect its state.
// ModelTest cases run once for each memory layout written down in a Model, and ChipTest cases use
// chip 0x448 alone. Both fixtures synchronise first, because an unsynchronised chip refuses
// commands. A readout unprotect or an option-byte write makes the chip leave the bus, after which
// it needs a device-list tick and a new sync before it takes commands again.
struct Model {
    const char* name;
    std::uint16_t chipId;
    std::uint32_t flashSize;
    std::uint32_t sectorSize;
    std::uint32_t sramSize;
    std::uint32_t uidAddress;
    std::uint32_t sizeAddress;
    // The first byte expected at sizeAddress.
    std::uint8_t sizeByte;
    std::uint32_t optionAddress;
    std::vector<std::uint8_t> optionDefaults;
    // Write protection: the WRP word's offset in the option bytes, its number
    // of bits, the flash each bit guards, and the low-half bits that guard nothing.
    std::size_t wrpOffset;
    // The bits together cover the whole flash: 16 times 0x2000 is 0x20000, and 12 times 0x8000 is
    // 0x60000.
    int wrpBits;
    // A multiple of sectorSize: one sector per bit for kA100, 0x8000 / 0x800 = 16 sectors per bit
    // for kB200.
    std::uint32_t wrpRange;
    std::uint16_t idleWrpBits;
};

// The WRP word at offset 24 reads FF FF 00 00: a set bit leaves its range open, so nothing is
// write-protected by default.
const Model kA100{"VelmA100", 0x448, 0x20000, 0x2000, 0x4000, 0x1FFF3000, 0x1FFF33F8, 0x0F, 0x1FFF3100,
                  {0xAA, 0xD8, 0x55, 0x27, 0xFF, 0xFF, 0xFF, 0xFF, 0x1F, 0x00, 0xE0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                   0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF},
                  24, 16, 0x2000, 0x0000};
// The WRP word at offset 12 reads FF 0F 00 F0. Its low half is 0x0FFF, so the four idle bits are
// clear by default.
const Model kB200{"VelmB200", 0x413, 0x60000, 0x800, 0x8000, 0x1FFF5800, 0x1FFF5700, 0x77, 0x1FFF5000,
                  {0xAA, 0x70, 0x55, 0x8F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F, 0x00, 0xF0},
                  12, 12, 0x8000, 0xF000};

// The model's default option bytes with `low` as the WRP word's low half and
// its complement above it.
std::vector<std::uint8_t> WithWrp(const Model& m, std::uint16_t low)
{
    // Works on a copy and stores the low byte first. For kA100, a low half of 0xFFFE gives FE FF
    // 01 00 from offset 24.
    std::vector<std::uint8_t> bytes = m.optionDefaults;
    bytes[m.wrpOffset] = static_cast<std::uint8_t>(low);
    bytes[m.wrpOffset + 1] = static_cast<std::uint8_t>(low >> 8);
    bytes[m.wrpOffset + 2] = static_cast<std::uint8_t>(~low);
    // The operand is widened to int before the inversion, so the bits above 16 are set as well;
    // the cast drops them.
    bytes[m.wrpOffset + 3] = static_cast<std::uint8_t>(~low >> 8);
    return bytes;
}

// GoogleTest finds this by argument-dependent lookup and prints the name in failure messages
// instead of the raw bytes of the struct.
void PrintTo(const Model& m, std::ostream* os)
{
    *os << m.name;
}

constexpr std::uint32_t kFlash = 0x08000000;
constexpr std::uint32_t kSram = 0x20000000;

// A synchronised chip of one model.
class ModelTest : public ::testing::TestWithParam<Model> {
protected:
    // A fatal failure in SetUp keeps the test body from running, so no test goes on with a chip
    // that did not synchronise.
    void SetUp() override { ASSERT_EQ(wire.Sync(), kAck); }
    // Declared before wire, which is built on it.
    VirtualChip chip{GetParam().chipId};
    ChipWire wire{chip};
};

// The name becomes the suffix of each generated test, so it may hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Models, ModelTest, ::testing::Values(kA100, kB200),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(ModelTest, GetIdRepliesWithTheChipIdAndGetListsTheCommands)
{
    ASSERT_EQ(wire.Command(0x02), kAck);
    const auto id = wire.Recv();
    ASSERT_TRUE(id);
    EXPECT_EQ((*id)[0], 0x01);
    // The id arrives high byte first: 0x04 and 0x48 make 0x448.
    EXPECT_EQ(((*id)[1] << 8) | (*id)[2], GetParam().chipId);

    ASSERT_EQ(wire.Command(0x00), kAck);
    const auto get = wire.Recv();
    ASSERT_TRUE(get);
    // Byte 0 of the reply is the number of opcodes, and they start at byte 2: with a 7 there,
    // bytes 2 to 8 are taken.
    const std::vector<std::uint8_t> listed(get->begin() + 2, get->begin() + 2 + (*get)[0]);
    EXPECT_EQ(listed, (std::vector<std::uint8_t>{0x00, 0x02, 0x11, 0x21, 0x31, 0x44, 0x92}));
    EXPECT_EQ(wire.Answer(), -1) << "nothing beyond the one reply";
}

TEST_P(ModelTest, SystemMemoryReadsAsTheFactoryMadeIt)
{
    const Model& m = GetParam();
    const auto size = wire.Read(m.sizeAddress, 4);
    ASSERT_TRUE(size);
    EXPECT_EQ((*size)[0], m.sizeByte);

    const auto uid = wire.Read(m.uidAddress, 12);
    ASSERT_TRUE(uid);
    const auto expectedUid = chip.UniqueId();
    EXPECT_EQ(*uid, std::vector<std::uint8_t>(expectedUid.begin(), expectedUid.end()));

    EXPECT_EQ(wire.Read(m.optionAddress, static_cast<std::uint32_t>(m.optionDefaults.size())), m.optionDefaults);
    EXPECT_FALSE(chip.ReadProtected());
}

TEST_P(ModelTest, MemoryEndsWhereTheMapSays)
{
    const Model& m = GetParam();
    // A new chip has erased flash, 0xFF, and zeroed SRAM. Reading the last byte and then the one
    // after it pins the end exactly: for 0x20000 bytes of flash, 0x0801FFFF answers and 0x08020000
    // does not.
    EXPECT_EQ(wire.Read(kFlash + m.flashSize - 1, 1), std::vector<std::uint8_t>{0xFF});
    EXPECT_EQ(wire.Read(kSram + m.sramSize - 1, 1), std::vector<std::uint8_t>{0x00});
    EXPECT_FALSE(wire.Read(kFlash + m.flashSize, 1));
    EXPECT_FALSE(wire.Read(kSram + m.sramSize, 1));
    EXPECT_FALSE(wire.Read(kFlash + m.flashSize - 4, 8)) << "a read may not leave its region";
}

TEST_P(ModelTest, SectorEraseClearsOnlyTheListedSectors)
{
    const std::uint32_t s = GetParam().sectorSize;
    // Zeroes four sectors so that erased ones stand out as 0xFF. Erasing 1 and 3 leaves an
    // untouched neighbour on either side of sector 1, which would show an erase that runs too far.
    ASSERT_TRUE(chip.Poke(kFlash, std::vector<std::uint8_t>(4 * s, 0x00)));

    ASSERT_EQ(wire.EraseSectors({1, 3}), kAck);

    const auto flash = chip.Peek(kFlash, 4 * s);
    for (std::uint32_t sector = 0; sector < 4; ++sector) {
        const std::uint8_t expected = (sector == 1 || sector == 3) ? 0xFF : 0x00;
        EXPECT_EQ(flash[sector * s], expected) << "first byte of sector " << sector;
        EXPECT_EQ(flash[sector * s + s - 1], expected) << "last byte of sector " << sector;
    }
}

TEST_P(ModelTest, LastSectorErasesAndOneBeyondIsRefusedWithNothingErased)
{
    const Model& m = GetParam();
    // Gives 15 for kA100 and 191 for kB200.
    const auto last = static_cast<std::uint16_t>(m.flashSize / m.sectorSize - 1);
    ASSERT_TRUE(chip.Poke(kFlash, std::vector<std::uint8_t>(m.flashSize, 0x00)));

    // The valid sector 0 comes first in the list and must survive, so the whole list has to be
    // checked before anything is erased.
    EXPECT_EQ(wire.EraseSectors({0, static_cast<std::uint16_t>(last + 1)}), kNack);
    EXPECT_EQ(chip.Peek(kFlash, 1)[0], 0x00);

    EXPECT_EQ(wire.EraseSectors({last}), kAck);
    EXPECT_EQ(chip.Peek(kFlash + m.flashSize - 1, 1)[0], 0xFF);
    // The last byte of the sector before stays zero, so the erase did not start too early.
    EXPECT_EQ(chip.Peek(kFlash + m.flashSize - m.sectorSize - 1, 1)[0], 0x00);
}

TEST_P(ModelTest, ReadProtectionRefusesMemoryCommandsButNotTheRest)
{
    const Model& m = GetParam();
    ASSERT_TRUE(chip.Poke(kFlash, std::vector<std::uint8_t>{0x12, 0x34, 0x56, 0x78}));
    chip.SetReadProtected(true);

    // Read, write, erase and go are refused at the opcode itself, before any address is sent, and
    // the chip goes straight back to waiting for a command.
    for (const std::uint8_t opcode : {0x11, 0x31, 0x44, 0x21}) {
        SCOPED_TRACE(static_cast<int>(opcode));
        EXPECT_EQ(wire.Command(opcode), kNack);
        EXPECT_EQ(wire.Answer(), -1) << "nothing follows the refusal";
        EXPECT_TRUE(chip.AwaitingCommand());
    }
    ASSERT_EQ(wire.Command(0x00), kAck);
    EXPECT_TRUE(wire.Recv()) << "Get reply";
    ASSERT_EQ(wire.Command(0x02), kAck);
    const auto id = wire.Recv();
    ASSERT_TRUE(id);
    EXPECT_EQ(((*id)[1] << 8) | (*id)[2], m.chipId);
    // Clears the state directly, because a second sync to a synchronised chip would be answered
    // NACK.
    chip.SetSynchronised(false);
    EXPECT_EQ(wire.Sync(), kAck);

    const auto counters = chip.Counters();
    EXPECT_EQ(counters.reads + counters.writes + counters.erases + counters.goes, 0u);
    EXPECT_FALSE(chip.LastGoAddress());
    // Peek reads past the protection, so the flash can be compared while the wire is refused.
    EXPECT_EQ(chip.Peek(kFlash, 4), (std::vector<std::uint8_t>{0x12, 0x34, 0x56, 0x78}));

    // Comes last because it erases the flash and makes the chip leave the bus.
    wire.Send(Cmd(0x92));
    EXPECT_EQ(wire.Answer(), kAck);
    EXPECT_EQ(wire.Answer(), kAck);
    EXPECT_FALSE(chip.ReadProtected()) << "Readout Unprotect is still accepted";
}

TEST_P(ModelTest, WriteProtectionRefusesWritesAndErasesOfTheGuardedSectorsOnly)
{
    const Model& m = GetParam();
    const std::uint32_t sectorsPerBit = m.wrpRange / m.sectorSize;
    // The first bit has no range below it and the last has none above, so both ends of the word
    // are covered, along with a bit that has neighbours on both sides.
    for (const int bit : {0, 1, m.wrpBits - 1}) {
        SCOPED_TRACE(bit);
        // A clear bit guards its range: bit 1 gives 0xFFFD. Set directly like this, the protection
        // holds at once, with no restart.
        chip.SetOptionBytes(WithWrp(m, static_cast<std::uint16_t>(~(1u << bit))));
        // Poke ignores write protection. It also wipes out what the previous round wrote to its
        // neighbour sector.
        ASSERT_TRUE(chip.Poke(kFlash, std::vector<std::uint8_t>(m.flashSize, 0x00)));
        // For kB200 and bit 11 the range runs from 0x08058000 to 0x0805FFFF, which is sectors 176
        // to 191.
        const std::uint32_t first = kFlash + static_cast<std::uint32_t>(bit) * m.wrpRange;
        const std::uint32_t last = first + m.wrpRange - 1;
        const auto firstSector = static_cast<std::uint16_t>((first - kFlash) / m.sectorSize);
        const auto lastSector = static_cast<std::uint16_t>(firstSector + sectorsPerBit - 1);
        // A sector next to the guarded ones, and a write across the border.
        const auto neighbour = static_cast<std::uint16_t>(bit == 0 ? lastSector + 1 : firstSector - 1);
        // Starts an 8-byte write 4 bytes before the border, so half of it is guarded: the first
        // half for bit 0, the second half for the others.
        const std::uint32_t across = bit == 0 ? last - 3 : first - 4;
        // The counters keep running from round to round, so refusals are measured against this
        // snapshot.
        const auto before = chip.Counters();

        EXPECT_EQ(wire.EraseSectors({firstSector}), kNack);
        EXPECT_EQ(wire.EraseSectors({lastSector}), kNack);
        EXPECT_EQ(wire.EraseSectors({neighbour, firstSector}), kNack) << "one guarded sector refuses the list";
        // Kind 0x10 counts in pages of 256 bytes, so the offset of the last guarded byte is
        // divided by 256: 0x1FFF gives page 31.
        EXPECT_EQ(wire.EraseSectors({static_cast<std::uint16_t>((last - kFlash) / 256)}, 0x10), kNack) << "page";
        EXPECT_EQ(wire.Erase({0xFF, 0xFF}), kNack) << "a mass erase would reach the guarded sectors";
        EXPECT_EQ(wire.Write(first, {0x01, 0x02, 0x03, 0x04}), kNack);
        EXPECT_EQ(wire.Write(last - 3, {0x01, 0x02, 0x03, 0x04}), kNack);
        EXPECT_EQ(wire.Write(across, std::vector<std::uint8_t>(8, 0x01)), kNack);
        EXPECT_EQ(chip.Counters().writes, before.writes);
        EXPECT_EQ(chip.Counters().erases, before.erases);
        EXPECT_EQ(chip.Peek(kFlash, m.flashSize), std::vector<std::uint8_t>(m.flashSize, 0x00));

        // The erase is needed before the write, since the flash was zeroed and programming cannot
        // set bits.
        EXPECT_EQ(wire.EraseSectors({neighbour}), kAck);
        EXPECT_EQ(wire.Write(kFlash + neighbour * m.sectorSize, {0x12, 0x34, 0x56, 0x78}), kAck);
        // The fifth byte reads 0xFF, which shows that the sector was erased and that the write
        // ended after four bytes.
        EXPECT_EQ(chip.Peek(kFlash + neighbour * m.sectorSize, 5),
                  (std::vector<std::uint8_t>{0x12, 0x34, 0x56, 0x78, 0xFF}));
    }

    // Bits that guard no sector do not stand in the way of a mass erase.
    chip.SetOptionBytes(WithWrp(m, static_cast<std::uint16_t>(~m.idleWrpBits)));
    // For kB200 the WRP low half is now 0x0FFF: bits 12 to 15 are clear, which would mean guarded
    // if they stood for any flash.
    EXPECT_EQ(wire.Erase({0xFF, 0xFF}), kAck);
    EXPECT_EQ(chip.Peek(kFlash, m.flashSize), std::vector<std::uint8_t>(m.flashSize, 0xFF));
}

TEST_P(ModelTest, OptionByteWriteIsAcknowledgedThenTheChipRestartsWithIt)
{
    const Model& m = GetParam();
    struct Case {
        std::uint8_t rdp;
        bool protectedAfter;
    };
    // 0xAA leaves the chip readable, while 0x55 and 0xCC both protect it, so protection does not
    // hang on one particular value.
    for (const Case c : {Case{0xAA, false}, Case{0x55, true}, Case{0xCC, true}}) {
        SCOPED_TRACE(static_cast<int>(c.rdp));
        std::vector<std::uint8_t> image = WithWrp(m, static_cast<std::uint16_t>(~1u)); // the first range guarded
        image[0] = c.rdp;
        // The complement sits two bytes on: 0xAA is paired with 0x55, and 0xCC with 0x33.
        image[2] = static_cast<std::uint8_t>(~c.rdp);
        image[4] = 0x00; // bytes of no field are written as they are
        const std::uint64_t enumeration = chip.Enumeration();

        // Write also reads the final ACK, and that read is what lets the chip restart.
        EXPECT_EQ(wire.Write(m.optionAddress, image), kAck);
        EXPECT_FALSE(chip.OnBus()) << "restarted once its ACK was read";
        EXPECT_EQ(chip.OptionBytes(), image);
        EXPECT_EQ(wire.Send(SyncPacket()), UsbStatus::NoDevice);

        // The tick stands in for one device list, which is when a restarted chip comes back.
        EXPECT_TRUE(chip.DeviceListTick());
        EXPECT_EQ(chip.Enumeration(), enumeration + 1);
        EXPECT_EQ(wire.Sync(), kAck) << "freshly booted";
        EXPECT_EQ(chip.ReadProtected(), c.protectedAfter);
        // With read protection on, both commands would be refused for that reason alone, and the
        // erase would say nothing about write protection.
        if (!c.protectedAfter) {
            EXPECT_EQ(wire.Read(m.optionAddress, image.size()), image);
            EXPECT_EQ(wire.EraseSectors({0}), kNack) << "the new write protection holds";
        }
        // Puts the defaults back directly, which lifts the read protection; otherwise the next
        // round's write would be refused. This is not a restart, so the total below stays at one
        // per case.
        chip.SetOptionBytes(m.optionDefaults);
    }
    EXPECT_EQ(chip.Counters().restarts, 3u);
}

// ---------------------------------------------------------------- one model

class ChipTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(wire.Sync(), kAck); }
    VirtualChip chip{0x448};
    ChipWire wire{chip};
};

// Builds its own chip, because the fixtures have already synchronised theirs.
TEST(ChipSync, FirstSyncIsAckedLaterOnesNackedAndCommandsWaitForIt)
{
    VirtualChip chip(0x448);
    ChipWire wire{chip};
    EXPECT_EQ(wire.Command(0x00), kNack) << "not synchronised yet";
    EXPECT_FALSE(chip.Synchronised());
    EXPECT_EQ(wire.Sync(), kAck);
    EXPECT_TRUE(chip.Synchronised());
    // The NACK does not undo the synchronisation: the command after it is accepted.
    EXPECT_EQ(wire.Sync(), kNack);
    EXPECT_EQ(wire.Command(0x02), kAck);
}

TEST_F(ChipTest, ProgrammingOnlyClearsBits)
{
    ASSERT_EQ(wire.Write(kFlash + 0x100, {0xF0, 0x3C, 0xFF, 0x00}), kAck);
    // Written over the first data without an erase, so each byte becomes the AND of both: 0xF0 &
    // 0x0F is 0x00, and 0x3C & 0xFF stays 0x3C.
    ASSERT_EQ(wire.Write(kFlash + 0x100, {0x0F, 0xFF, 0xFF, 0xFF}), kAck);
    EXPECT_EQ(wire.Read(kFlash + 0x100, 4), (std::vector<std::uint8_t>{0x00, 0x3C, 0xFF, 0x00}));
}

TEST_F(ChipTest, SramStoresWhatIsWritten)
{
    // Zeros first, because under the flash rule 0xFF over 0x00 would stay 0x00; SRAM has to return
    // 0xFF.
    ASSERT_EQ(wire.Write(kSram + 0x800, {0x00, 0x00, 0x00, 0x00}), kAck);
    ASSERT_EQ(wire.Write(kSram + 0x800, {0xFF, 0x5A, 0x00, 0xA5}), kAck);
    EXPECT_EQ(wire.Read(kSram + 0x800, 4), (std::vector<std::uint8_t>{0xFF, 0x5A, 0x00, 0xA5}));
}

// Whole words in every framing: final packet with data, full, or checksum only.
TEST_F(ChipTest, WritesOfEveryShapeLandWhole)
{
    // With 64 bytes to a packet, 64, 128 and 256 leave the checksum a packet of its own, while 68
    // leaves 4 data bytes with the checksum behind them.
    for (std::size_t length : {4u, 60u, 64u, 68u, 128u, 252u, 256u}) {
        std::vector<std::uint8_t> data(length);
        // The step of 7 is odd, so no value repeats within 256 bytes and swapped packets cannot go
        // unnoticed.
        for (std::size_t i = 0; i < length; ++i)
            data[i] = static_cast<std::uint8_t>(i * 7 + length);
        // The remainder picks a different start for most lengths; the highest is 29 for 60 bytes,
        // at 0x0801D000, still inside the flash. Lengths 4, 128 and 252 all give 4, so the mass
        // erase after each round is needed: old data would be ANDed into the new.
        const std::uint32_t at = kFlash + 0x1000 * static_cast<std::uint32_t>(length % 31);
        ASSERT_EQ(wire.Write(at, data), kAck) << length << " bytes";
        EXPECT_EQ(wire.Read(at, length), data) << length << " bytes";
        ASSERT_EQ(wire.Erase({0xFF, 0xFF}), kAck);
    }
}

TEST_F(ChipTest, ReadSendsWholePaddedPacketsAndNothingMore)
{
    // A filling other than zero lets the data be told from the zero padding.
    ASSERT_TRUE(chip.Poke(kFlash, std::vector<std::uint8_t>(256, 0x11)));
    struct Case {
        std::size_t length;
        int packets;
    };
    for (const Case c : {Case{4, 1}, Case{64, 1}, Case{65, 2}, Case{256, 4}}) {
        ASSERT_EQ(wire.Command(0x11), kAck);
        wire.Send(Addr(kFlash));
        ASSERT_EQ(wire.Answer(), kAck);
        // The length is sent less one, so that 256 fits a byte as 0xFF, and its complement
        // follows.
        const auto n = static_cast<std::uint8_t>(c.length - 1);
        wire.Send(Bytes({n, static_cast<std::uint8_t>(~n)}));
        ASSERT_EQ(wire.Answer(), kAck);
        std::vector<Packet> packets;
        // Reads until nothing is left, so a surplus packet would raise the count.
        while (auto p = wire.Recv())
            packets.push_back(*p);
        ASSERT_EQ(static_cast<int>(packets.size()), c.packets) << c.length << " bytes";
        // Data bytes in the last packet: 65 - 64 = 1 for the 65-byte read, and 256 - 192 = 64 for
        // the longest.
        const std::size_t tail = c.length - 64 * (packets.size() - 1);
        EXPECT_EQ(packets.back()[tail - 1], 0x11);
        // A full last packet has no padding, and index 64 would lie past its end.
        if (tail < 64) {
            EXPECT_EQ(packets.back()[tail], 0x00) << "padding after " << c.length << " bytes";
        }
    }
}

TEST_F(ChipTest, MassAndPageEraseClearTheirRanges)
{
    ASSERT_TRUE(chip.Poke(kFlash, std::vector<std::uint8_t>(0x20000, 0x00)));
    ASSERT_EQ(wire.EraseSectors({2}, 0x10), kAck); // page 2: 0x200..0x2FF
    EXPECT_EQ(chip.Peek(kFlash + 0x1FF, 1)[0], 0x00);
    EXPECT_EQ(chip.Peek(kFlash + 0x200, 256), std::vector<std::uint8_t>(256, 0xFF));
    EXPECT_EQ(chip.Peek(kFlash + 0x300, 1)[0], 0x00);

    ASSERT_EQ(wire.Erase({0xFF, 0xFF}), kAck);
    EXPECT_EQ(chip.Peek(kFlash, 0x20000), std::vector<std::uint8_t>(0x20000, 0xFF));
    // Counts commands, not sectors: one page erase and one mass erase.
    EXPECT_EQ(chip.Counters().erases, 2u);
}

TEST_F(ChipTest, GoRecordsTheAddress)
{
    EXPECT_FALSE(chip.LastGoAddress());
    EXPECT_EQ(wire.Go(0x08000000), kAck);
    EXPECT_EQ(chip.LastGoAddress(), 0x08000000u);
    // A second Go is accepted without another sync, and the later address replaces the first.
    EXPECT_EQ(wire.Go(0x20000100), kAck);
    EXPECT_EQ(chip.LastGoAddress(), 0x20000100u);
}

// Every refusal answers NACK at the step named, changes nothing, and leaves the
// chip ready for the next command.
TEST_F(ChipTest, RefusalsAnswerNackAndChangeNothing)
{
    // One row walks the chip to the step under test: lead packets that are acknowledged, quiet
    // ones that get no answer yet, and the packet that must be refused.
    struct Case {
        const char* name;
        std::vector<Packet> lead;  // sent, each answered ACK
        std::vector<Packet> quiet; // sent, no answer expected
        Packet refused;            // answered NACK
    };
    // Byte 4 is the address checksum, so a non-zero flip spoils only that and leaves the address
    // itself valid.
    auto addr = [](std::uint32_t a, std::uint8_t flip = 0) {
        Packet p = Addr(a);
        p[4] ^= flip;
        return p;
    };
    // Announces 4 bytes. The row that uses it follows with four zeros and a checksum of 0x00,
    // where 0x03 is due because the length byte is included.
    const Packet write4 = Bytes({0x03});
    // The length packet and the final packet of a write of n bytes 0x5A.
    auto length = [](std::size_t n) { return Bytes({static_cast<std::uint8_t>(n - 1)}); };
    auto data = [](std::size_t n) {
        Packet p{};
        // The checksum starts from the length byte: for n = 3 it is 0x02 ^ 0x5A = 0x58, and for n
        // = 8 the data cancels out and 0x07 remains. As it is stored at p[n], n may be at most 63.
        auto checksum = static_cast<std::uint8_t>(n - 1);
        for (std::size_t i = 0; i < n; ++i) {
            p[i] = 0x5A;
            checksum ^= 0x5A;
        }
        p[n] = checksum;
        return p;
    };
    // Other checks are satisfied where they could hide the one under test: the unknown erase kind
    // carries its right checksum, 0x30 ^ 0x00 ^ 0x00 ^ 0x01 = 0x31. Running past the end is
    // refused only after the length is known: 8 bytes from offset 0x1FFFC overshoot by 4.
    const Case cases[] = {
        {"garbled complement", {}, {}, Bytes({0x11, 0xEF})},
        {"unknown opcode", {}, {}, Cmd(0x63)},
        {"read: address checksum", {Cmd(0x11)}, {}, addr(kFlash, 0x01)},
        {"read: unmapped address", {Cmd(0x11)}, {}, addr(0x40000000)},
        {"read: length complement", {Cmd(0x11), addr(kFlash)}, {}, Bytes({0x03, 0xFB})},
        {"read: past end of flash", {Cmd(0x11), addr(kFlash + 0x1FFFC)}, {}, Bytes({0x07, 0xF8})},
        {"write: address checksum", {Cmd(0x31)}, {}, addr(kFlash, 0x80)},
        {"write: unique ID", {Cmd(0x31)}, {}, addr(0x1FFF3000)},
        {"write: size word", {Cmd(0x31)}, {}, addr(0x1FFF33F8)},
        {"write: bad checksum", {Cmd(0x31), addr(kFlash)}, {write4}, Bytes({0x00, 0x00, 0x00, 0x00, 0x00})},
        {"write: past end of flash", {Cmd(0x31), addr(kFlash + 0x1FFFC)}, {length(8)}, data(8)},
        {"write: flash address off a word", {Cmd(0x31)}, {}, addr(kFlash + 2)},
        {"write: SRAM address off a word", {Cmd(0x31)}, {}, addr(kSram + 0x801)},
        {"write: flash length off a word", {Cmd(0x31), addr(kFlash)}, {length(3)}, data(3)},
        {"write: SRAM length off a word", {Cmd(0x31), addr(kSram)}, {length(6)}, data(6)},
        {"write: inside the option area", {Cmd(0x31)}, {}, addr(0x1FFF3104)},
        {"write: part of the option area", {Cmd(0x31), addr(0x1FFF3100)}, {length(16)}, data(16)},
        {"erase: bad checksum", {Cmd(0x44)}, {Bytes({0x20, 0x00})}, Bytes({0x00, 0x01, 0x20})},
        {"erase: mass erase checksum", {Cmd(0x44)}, {Bytes({0xFF, 0xFF})}, Bytes({0x01})},
        {"erase: unknown kind", {Cmd(0x44)}, {Bytes({0x30, 0x00})}, Bytes({0x00, 0x01, 0x31})},
        {"erase: 32 numbers", {Cmd(0x44)}, {Bytes({0x20, 0x1F})}, Bytes({})},
        {"go: unmapped", {Cmd(0x21)}, {}, addr(0x1FFF3100)},
    };
    // Zeroed flash shows any erase. Writes of 0x5A over it would leave zeros, so those are caught
    // by the counters at the end.
    ASSERT_TRUE(chip.Poke(kFlash, std::vector<std::uint8_t>(0x20000, 0x00)));
    const auto options = chip.OptionBytes();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const Packet& p : c.lead) {
            wire.Send(p);
            ASSERT_EQ(wire.Answer(), kAck);
        }
        // No answer is read here. One sent too early would turn up below, either in place of the
        // NACK or as a second answer.
        for (const Packet& p : c.quiet)
            wire.Send(p);
        wire.Send(c.refused);
        EXPECT_EQ(wire.Answer(), kNack);
        EXPECT_EQ(wire.Answer(), -1) << "one answer only";
        // Get ID probes that the chip is back at the start of a command. Its data packet is read
        // as well, so it cannot pass for the next row's answer.
        EXPECT_EQ(wire.Command(0x02), kAck) << "ready for the next command";
        wire.Recv();
    }
    EXPECT_EQ(chip.Peek(kFlash, 0x20000), std::vector<std::uint8_t>(0x20000, 0x00));
    EXPECT_EQ(chip.Peek(kSram, 16), std::vector<std::uint8_t>(16, 0x00));
    EXPECT_EQ(chip.OptionBytes(), options);
    EXPECT_EQ(chip.Counters().writes + chip.Counters().erases + chip.Counters().goes, 0u);
    EXPECT_EQ(chip.Counters().restarts, 0u);
}

TEST_F(ChipTest, ReadoutUnprotectErasesUnprotectsAndRestartsAfterBothAcks)
{
    ASSERT_TRUE(chip.Poke(kFlash, std::vector<std::uint8_t>(0x100, 0x00)));
    chip.SetReadProtected(true);
    // The restart is checked as a difference of one enumeration, whatever the number was.
    const std::uint64_t before = chip.Enumeration();

    wire.Send(Cmd(0x92));
    EXPECT_EQ(wire.Answer(), kAck);
    EXPECT_TRUE(chip.OnBus()) << "still there until the second answer is read";
    EXPECT_EQ(wire.Answer(), kAck);

    EXPECT_FALSE(chip.OnBus());
    EXPECT_FALSE(chip.ReadProtected());
    // The flash is already erased while the chip is off the bus; Peek works without a connection.
    EXPECT_EQ(chip.Peek(kFlash, 0x100), std::vector<std::uint8_t>(0x100, 0xFF));
    Packet p{};
    EXPECT_EQ(chip.HostOut(p.data(), 64).status, UsbStatus::NoDevice);
    EXPECT_EQ(chip.HostIn(p.data(), 64).status, UsbStatus::NoDevice);

    EXPECT_TRUE(chip.DeviceListTick());
    EXPECT_TRUE(chip.OnBus());
    EXPECT_EQ(chip.Enumeration(), before + 1);
    // The restart drops the synchronisation, which is why the next sync is answered ACK rather
    // than NACK.
    EXPECT_FALSE(chip.Synchronised());
    EXPECT_EQ(wire.Sync(), kAck);
    EXPECT_EQ(wire.Read(kFlash, 4), std::vector<std::uint8_t>(4, 0xFF));
    EXPECT_EQ(chip.Counters().unprotects, 1u);
    EXPECT_EQ(chip.Counters().restarts, 1u);
}

// A restart that waits for its answers to be read happens anyway when the
// host moves on without reading them, or when the bus is listed.
TEST_F(ChipTest, UnreadAnswersDoNotStopARestart)
{
    // Sends the command and leaves both ACKs unread.
    auto unprotect = [](ChipWire& w) { w.Send(Cmd(0x92)); };
    // Builds the write by hand, because wire.Write would read the last ACK and so set off the
    // restart under test.
    auto optionWrite = [](ChipWire& w) {
        w.Command(0x31);
        w.Send(Addr(0x1FFF3100));
        w.Answer();
        w.Send(Bytes({31}));
        Packet last{};
        // Writes the defaults back, so the option bytes are the same after every restart and the
        // chip stays unprotected.
        std::copy(kA100.optionDefaults.begin(), kA100.optionDefaults.end(), last.begin());
        // Starts from the length byte, 32 - 1, and takes in all 32 data bytes; the result follows
        // them at index 32.
        std::uint8_t checksum = 31;
        for (std::uint8_t b : kA100.optionDefaults)
            checksum ^= b;
        last[32] = checksum;
        w.Send(last);
    };
    struct Case {
        const char* name;
        std::function<void(ChipWire&)> command;
    };
    for (const Case& c : {Case{"Readout Unprotect", unprotect}, Case{"option-byte write", optionWrite}}) {
        SCOPED_TRACE(c.name);
        const std::uint64_t restarts = chip.Counters().restarts;

        c.command(wire);
        // The pending restart happens first, so this packet finds no device and is not taken as a
        // sync.
        EXPECT_EQ(wire.Send(SyncPacket()), UsbStatus::NoDevice) << "the next OUT packet";
        EXPECT_FALSE(chip.OnBus());
        ASSERT_TRUE(chip.DeviceListTick());
        ASSERT_EQ(wire.Sync(), kAck);

        c.command(wire);
        // True is returned both when the chip leaves and when it comes back, so OnBus tells the
        // two apart.
        EXPECT_TRUE(chip.DeviceListTick()) << "a device-list tick: the chip leaves";
        EXPECT_FALSE(chip.OnBus());
        EXPECT_TRUE(chip.DeviceListTick()) << "and comes back at the next";
        ASSERT_EQ(wire.Sync(), kAck);
        // Each command is run twice, once for each way of setting off the restart.
        EXPECT_EQ(chip.Counters().restarts, restarts + 2);
    }
}

TEST(ChipIdentity, UidsAreDeterministicAndDistinct)
{
    // The same chip id and second argument must give the same identifier; the next two lines
    // change one of them at a time.
    EXPECT_EQ(VirtualChip(0x448, 0).UniqueId(), VirtualChip(0x448, 0).UniqueId());
    EXPECT_NE(VirtualChip(0x448, 0).UniqueId(), VirtualChip(0x448, 1).UniqueId());
    EXPECT_NE(VirtualChip(0x448, 0).UniqueId(), VirtualChip(0x413, 0).UniqueId());

    VirtualChip chip(0x413);
    // Twelve different values, so bytes stored in the wrong order at 0x1FFF5800 would show.
    const VirtualChip::Uid uid = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    chip.SetUniqueId(uid);
    chip.SetSizeByte(0xFF);
    EXPECT_EQ(chip.Peek(0x1FFF5800, 12), std::vector<std::uint8_t>(uid.begin(), uid.end()));
    EXPECT_EQ(chip.Peek(0x1FFF5700, 1), std::vector<std::uint8_t>{0xFF});
}

TEST(ChipIdentity, UnknownChipIdEnumeratesButMapsNoMemory)
{
    // An id that neither model has. The chip still synchronises, but reads are refused, Peek
    // returns an empty vector, and with no option bytes mapped it counts as unprotected.
    VirtualChip chip(0x999);
    ChipWire wire{chip};
    EXPECT_EQ(chip.ChipId(), 0x999);
    ASSERT_EQ(wire.Sync(), kAck);
    EXPECT_FALSE(wire.Read(kFlash, 4));
    EXPECT_TRUE(chip.Peek(kFlash, 1).empty());
    EXPECT_FALSE(chip.ReadProtected());
}

TEST(ChipWireEdges, OddPacketLengthsAndBuffersAreHandled)
{
    // Calls the chip's packet functions directly, to send lengths other than the usual 64.
    VirtualChip chip(0x448);
    std::array<std::uint8_t, 128> big{};
    big.fill(0x7F);
    EXPECT_EQ(chip.HostOut(big.data(), 65).status, UsbStatus::Error) << "one packet at most";
    EXPECT_EQ(chip.HostOut(nullptr, 64).status, UsbStatus::Error);
    // An empty packet is accepted and leaves the chip unsynchronised, so the one-byte sync after
    // it still counts as the first.
    EXPECT_EQ(chip.HostOut(big.data(), 0).transferred, 0);
    EXPECT_EQ(chip.HostOut(big.data(), 1).transferred, 1) << "a one-byte sync";
    std::array<std::uint8_t, 32> small{};
    EXPECT_EQ(chip.HostIn(small.data(), 32).status, UsbStatus::Error) << "overflow";
    EXPECT_EQ(chip.HostIn(big.data(), 128).status, UsbStatus::Timeout) << "the overflowing packet is gone";

    // A two-byte command packet reads as zero-padded.
    const std::uint8_t get[] = {0x02, 0xFD};
    EXPECT_EQ(chip.HostOut(get, 2).transferred, 2);
    // One call hands over one packet even though the buffer has room for two; the id packet stays
    // queued behind the ACK.
    EXPECT_EQ(chip.HostIn(big.data(), 128).transferred, 64);
    EXPECT_EQ(big[0], kAck);
}

} // namespace
} // namespace velm::test
