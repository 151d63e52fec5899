// SPDX-License-Identifier: Apache-2.0
// The worked packet examples of the boot-ROM protocol, byte for byte as the
// virtual chip received and answered them.
#include "device/BootRomDevice.h"
#include "sim/SimBus.h"
#include "support/PacketAssert.h"
#include "support/RecordingPlatform.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

namespace velm::test {
namespace {

// The ACK that closes each accepted step. The expected sequences name it wherever the host has to
// wait before its next packet.
const ExpectedPacket kAck = In({0x79});

// Counts up from `first` and wraps after 0xFF. Sequence(256) is therefore 0x01 to 0xFF followed by
// 0x00, with each byte value present once, so a swapped or repeated data packet shows up in the
// comparison.
std::vector<std::uint8_t> Sequence(std::size_t count, std::uint8_t first = 1)
{
    std::vector<std::uint8_t> bytes(count);
    std::iota(bytes.begin(), bytes.end(), first);
    return bytes;
}

// Copies `count` bytes starting at `from`. There is no clamping, so from + count must stay within
// the vector.
std::vector<std::uint8_t> Slice(const std::vector<std::uint8_t>& bytes, std::size_t from, std::size_t count)
{
    return {bytes.begin() + static_cast<std::ptrdiff_t>(from),
            bytes.begin() + static_cast<std::ptrdiff_t>(from + count)};
}

// Only the end is clamped, so `from` must not exceed the number of packets. A recording that
// stopped early gives a shorter range, and the comparison then fails instead of reading past the
// end.
std::vector<sim::RecordedPacket> Range(const std::vector<sim::RecordedPacket>& all, std::size_t from,
                                       std::size_t count)
{
    return {all.begin() + static_cast<std::ptrdiff_t>(from),
            all.begin() + static_cast<std::ptrdiff_t>(std::min(all.size(), from + count))};
}

// The fifteen packets of a clean connect; `syncReply` is 0x79 on a fresh chip.
std::vector<ExpectedPacket> CleanConnect(std::uint8_t syncReply, std::vector<std::uint8_t> probeData)
{
    // A command byte travels with its complement, as in 0x11 and 0xEE. The address goes high byte
    // first, followed by the XOR of its four bytes: 0x20 ^ 0x00 ^ 0x08 ^ 0x00 = 0x28. The probe's
    // length is sent as count minus one, so four bytes become 0x03 with complement 0xFC.
    return {Out(Repeat(0x7F, 64)), In({syncReply}),
            Out({0x00, 0xFF}),     kAck,
            In({}),                Out({0x02, 0xFD}),
            kAck,                  In({}),
            Out({0x11, 0xEE}),     kAck,
            Out({0x20, 0x00, 0x08, 0x00, 0x28}), kAck,
            Out({0x03, 0xFC}),     kAck,
            In(std::move(probeData))};
}

class GoldenPackets : public ::testing::Test {
protected:
    // Clears the recorder after the connect, so a test's expected list starts with the first
    // packet of its own operation. The return type must be void because ASSERT_EQ returns without
    // a value.
    void Connect(std::uint16_t chipId = 0x448)
    {
        chip = bus.Attach(chipId);
        ASSERT_EQ(rom.Init(0, chipId), rc::Ok);
        bus.Recorder().Clear();
    }
    // Returns the list by value, so a caller that keeps it has a snapshot that later traffic
    // cannot change.
    std::vector<sim::RecordedPacket> Packets() { return bus.Recorder().Packets(); }

    sim::SimBus bus;
    std::shared_ptr<sim::VirtualChip> chip;
    RecordingPlatform platform;
    // Declared last because it is built from `bus` and `platform`. It is also destroyed before
    // them.
    BootRomDevice rom{bus, platform};
};

TEST_F(GoldenPackets, CleanConnectIsFifteenPackets)
{
    chip = bus.Attach(0x448);
    // Fills the address that the probe reads, so the last packet of the connect has known
    // contents.
    ASSERT_TRUE(chip->Poke(0x20000800, std::vector<std::uint8_t>{0xDE, 0xAD, 0xBE, 0xEF}));
    ASSERT_EQ(rom.Init(0, 0x448), rc::Ok);
    EXPECT_TRUE(PacketsMatch(Packets(), CleanConnect(0x79, {0xDE, 0xAD, 0xBE, 0xEF})));

    // A second job meets a boot ROM that is already synchronised.
    rom.Uninit();
    // The chip stays attached across Uninit and answers the second sync with 0x1F, which Init has
    // to accept as well. Without this clear, the first fifteen packets would still lead the list.
    bus.Recorder().Clear();
    ASSERT_EQ(rom.Init(0, 0x448), rc::Ok);
    EXPECT_TRUE(PacketsMatch(Packets(), CleanConnect(0x1F, {0xDE, 0xAD, 0xBE, 0xEF})));
}

TEST_F(GoldenPackets, GoToFlashBase)
{
    Connect();
    EXPECT_EQ(rom.Go(0x08000000), rc::Ok);
    // Go has no length or data step: after the command it sends only the address and its checksum,
    // here 0x08 because the other three bytes are zero.
    EXPECT_TRUE(PacketsMatch(Packets(), {Out({0x21, 0xDE}), kAck, Out({0x08, 0x00, 0x00, 0x00, 0x08}), kAck}));
}

TEST_F(GoldenPackets, ReadFourBytesKeepsTheRestOfTheBufferUntouched)
{
    Connect();
    // Six bytes are present but four are requested. The 0xAA filling then shows that nothing was
    // copied beyond buffer[3].
    ASSERT_TRUE(chip->Poke(0x20000800, std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6}));
    std::uint8_t buffer[8] = {0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA};
    EXPECT_EQ(rom.ReadMemory(0x20000800, buffer, 4), rc::Ok);
    EXPECT_TRUE(PacketsMatch(Packets(), {Out({0x11, 0xEE}), kAck, Out({0x20, 0x00, 0x08, 0x00, 0x28}), kAck,
                                         Out({0x03, 0xFC}), kAck, In({1, 2, 3, 4})}));
    const std::uint8_t expected[8] = {1, 2, 3, 4, 0xAA, 0xAA, 0xAA, 0xAA};
    EXPECT_TRUE(std::equal(buffer, buffer + 8, expected));
}

TEST_F(GoldenPackets, ReadOfAWholePageIsFourDataPacketsAndNoMore)
{
    Connect();
    const auto data = Sequence(256);
    ASSERT_TRUE(chip->Poke(0x08000100, data));
    std::vector<std::uint8_t> buffer(256);
    EXPECT_EQ(rom.ReadMemory(0x08000100, buffer.data(), 256), rc::Ok);
    // The length byte is 256 - 1 = 0xFF and its complement 0x00. The data fills 256 / 64 = 4
    // packets exactly, and a further read for a closing packet would make the list too long.
    EXPECT_TRUE(PacketsMatch(Packets(), {Out({0x11, 0xEE}), kAck, Out({0x08, 0x00, 0x01, 0x00, 0x09}), kAck,
                                         Out({0xFF, 0x00}), kAck, In(Slice(data, 0, 64)), In(Slice(data, 64, 64)),
                                         In(Slice(data, 128, 64)), In(Slice(data, 192, 64))}));
    EXPECT_EQ(buffer, data);
}

TEST_F(GoldenPackets, WriteFourBytes)
{
    Connect();
    const std::uint8_t data[4] = {0x01, 0x02, 0x03, 0x04};
    EXPECT_EQ(rom.WriteMemory(0x08000000, data, 4), rc::Ok);
    // Unlike a read, a write sends its length byte without a complement and gets no ACK for it.
    // The byte enters the checksum instead: 0x03 ^ 0x01 ^ 0x02 ^ 0x03 ^ 0x04 = 0x07.
    EXPECT_TRUE(PacketsMatch(Packets(), {Out({0x31, 0xCE}), kAck, Out({0x08, 0x00, 0x00, 0x00, 0x08}), kAck,
                                         Out({0x03}), Out({0x01, 0x02, 0x03, 0x04, 0x07}), kAck}));
    EXPECT_EQ(chip->Peek(0x08000000, 4), std::vector<std::uint8_t>(data, data + 4));
}

TEST_F(GoldenPackets, WriteOfAWholePageEndsWithAChecksumOnlyPacket)
{
    Connect();
    const auto data = Sequence(256);
    // The checksum starts from the length byte, 256 - 1. The data holds each byte value once,
    // which XORs to zero, so the result is 0xFF again. Four full packets leave no room for it,
    // hence the packet of its own.
    std::uint8_t checksum = 0xFF;
    for (auto b : data)
        checksum ^= b;
    EXPECT_EQ(rom.WriteMemory(0x08000400, data.data(), 256), rc::Ok);
    EXPECT_TRUE(PacketsMatch(Packets(), {Out({0x31, 0xCE}), kAck, Out({0x08, 0x00, 0x04, 0x00, 0x0C}), kAck,
                                         Out({0xFF}), Out(Slice(data, 0, 64)), Out(Slice(data, 64, 64)),
                                         Out(Slice(data, 128, 64)), Out(Slice(data, 192, 64)), Out({checksum}),
                                         kAck}));
    EXPECT_EQ(chip->Peek(0x08000400, 256), data);
}

TEST_F(GoldenPackets, WriteOfSixtyThreeBytesFillsTheFinalPacket)
{
    Connect();
    const auto data = Sequence(63, 0x40);
    // Starts from the length byte, 63 - 1 = 62. The bytes 0x40 to 0x7E XOR to 0x7F, so the
    // checksum is 0x3E ^ 0x7F = 0x41. With it the packet is exactly 64 bytes long.
    std::uint8_t checksum = 62;
    for (auto b : data)
        checksum ^= b;
    auto final = data;
    final.push_back(checksum);
    // Flash takes whole words only, so the chip refuses what the host framed
    // correctly; WaitAck reads on after the NACK and finds nothing more.
    EXPECT_EQ(rom.WriteMemory(0x08000000, data.data(), 63), rc::WriteFailed);
    const auto packets = Packets();
    EXPECT_TRUE(PacketsMatch(Range(packets, 0, 7), {Out({0x31, 0xCE}), kAck, Out({0x08, 0x00, 0x00, 0x00, 0x08}),
                                                    kAck, Out({62}), Out(final), In({0x1F})}));
    ASSERT_EQ(packets.size(), 8u);
    EXPECT_EQ(packets[7].status, UsbStatus::Timeout);
    // The refused write must leave the flash in its erased state, with no part of the data stored.
    EXPECT_EQ(chip->Peek(0x08000000, 63), std::vector<std::uint8_t>(63, 0xFF));
}

TEST_F(GoldenPackets, EraseSectorsFiveAndSix)
{
    Connect();
    const std::uint8_t sectors[] = {0x00, 0x05, 0x00, 0x06};
    EXPECT_EQ(rom.EraseSector(sectors, 2), rc::Ok);
    // Each sector number takes two bytes, high byte first. The second byte of the block is the
    // count minus one, and the checksum covers the block from its first byte: 0x20 ^ 0x01 ^ 0x05 ^
    // 0x06 = 0x22.
    EXPECT_TRUE(PacketsMatch(Packets(),
                             {Out({0x44, 0xBB}), kAck, Out({0x20, 0x01}), Out({0x00, 0x05, 0x00, 0x06, 0x22}), kAck}));
}

TEST_F(GoldenPackets, EraseOfThirtyOneSectorsPutsTheChecksumAtByteSixtyTwo)
{
    Connect(0x413);
    std::vector<std::uint8_t> list;
    // The checksum starts from the two bytes sent ahead of the list, the second being 31 - 1 = 30.
    // The high bytes in the list are zero and change nothing. With sectors 100 to 130 it ends as
    // 0x3E ^ 0x83 = 0xBD, placed after 62 list bytes.
    std::uint8_t checksum = 0x20 ^ 30;
    for (std::uint8_t s = 0; s < 31; ++s) {
        list.push_back(0x00);
        list.push_back(static_cast<std::uint8_t>(100 + s));
        checksum ^= static_cast<std::uint8_t>(100 + s);
    }
    auto tail = list;
    tail.push_back(checksum);
    EXPECT_EQ(rom.EraseSector(list.data(), 31), rc::Ok);
    EXPECT_TRUE(PacketsMatch(Packets(), {Out({0x44, 0xBB}), kAck, Out({0x20, 30}), Out(tail), kAck}));
}

TEST_F(GoldenPackets, EraseChipSendsSixtyFourZeroBytesLast)
{
    Connect();
    // A byte other than 0xFF is planted first, so the final Peek proves that the erase took place
    // and was not merely acknowledged.
    ASSERT_TRUE(chip->Poke(0x0801FFF0, std::vector<std::uint8_t>{0x12}));
    EXPECT_EQ(rom.EraseChip(), rc::Ok);
    EXPECT_TRUE(PacketsMatch(Packets(), {Out({0x44, 0xBB}), kAck, Out({0xFF, 0xFF}), Out({}), kAck}));
    EXPECT_EQ(chip->Peek(0x0801FFF0, 1), std::vector<std::uint8_t>{0xFF});
}

TEST_F(GoldenPackets, ReadProtectionRemovalWithYes)
{
    chip = bus.Attach(0x448);
    chip->SetReadProtected(true);
    ASSERT_TRUE(chip->Poke(0x08000000, std::vector<std::uint8_t>{0x5A}));
    platform.answers = {true};
    ASSERT_EQ(rom.Init(0, 0x448), rc::Ok);

    const auto packets = Packets();
    // Up to the probe's command, which the protected chip refuses.
    auto expected = CleanConnect(0x79, {});
    // Keeps the packets up to and including the read command 0x11, at index 8. The refusal at
    // index 9 replaces the ACK of a clean connect.
    expected.resize(9);
    expected.push_back(In({0x1F}));
    ASSERT_TRUE(PacketsMatch(Range(packets, 0, 10), expected));
    // WaitAck reads on after the NACK; the chip has nothing more to say.
    ASSERT_GE(packets.size(), 11u);
    EXPECT_EQ(packets[10].direction, sim::PacketDirection::In);
    EXPECT_EQ(packets[10].status, UsbStatus::Timeout);
    // Readout Unprotect is answered twice, and both ACKs belong to the one command. The new
    // connect therefore starts at index 14.
    EXPECT_TRUE(PacketsMatch(Range(packets, 11, 3), {Out({0x92, 0x6D}), kAck, kAck}));
    // The chip came back freshly booted: the whole connect again.
    EXPECT_TRUE(PacketsMatch(Range(packets, 14, packets.size() - 14), CleanConnect(0x79, {})));

    EXPECT_EQ(platform.questions,
              std::vector<std::string>{"MCU read protection active, do you want to remove read protection?"});
    // The whole connect sleeps exactly once, for 500 ms.
    EXPECT_EQ(platform.sleeps, std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(500)});
    EXPECT_FALSE(chip->ReadProtected());
    EXPECT_EQ(chip->Peek(0x08000000, 1), std::vector<std::uint8_t>{0xFF}); // removal mass-erases
}

TEST_F(GoldenPackets, ReadProtectionKeptWithNoSendsNothingAfterTheProbe)
{
    chip = bus.Attach(0x448);
    chip->SetReadProtected(true);
    platform.answers = {false};
    EXPECT_EQ(rom.Init(0, 0x448), rc::ReadFailed);
    const auto packets = Packets();
    // Ten packets up to the NACK plus the read that timed out. A twelfth would mean that
    // something, such as the unprotect command 0x92, was sent against the user's answer.
    ASSERT_EQ(packets.size(), 11u);
    EXPECT_EQ(packets.back().status, UsbStatus::Timeout);
    EXPECT_TRUE(chip->ReadProtected());
}

} // namespace
} // namespace velm::test
