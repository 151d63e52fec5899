// SPDX-License-Identifier: Apache-2.0
// The host's device link against the virtual chip: the chip must answer what
// the host relies on, through the same seam the front ends use.
#include "support/PacketAssert.h"
#include "support/RecordingPlatform.h"

#include "device/BootRomDevice.h"
#include "device/ResultCode.h"
#include "sim/SimBus.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace velm::test {
namespace {

// Runs the host's device link against a simulated chip and checks the result codes it returns, the
// chip's memory and the packets on the wire. The fixture attaches one chip to a bus and builds the
// link on that bus and a recording platform, whose answers a test fills in before Init and whose
// questions it counts afterwards. Tests connect with Init, run operations and then look at the
// chip directly, past the link. The two table tests build a fresh bus, chip and link for each row
// and share only the platform, so one row's protection or fault cannot reach the next.
class HostOverSimTest : public ::testing::Test {
protected:
    sim::SimBus bus;
    std::shared_ptr<sim::VirtualChip> chip = bus.Attach(0x448);
    RecordingPlatform platform;
    BootRomDevice rom{bus, platform};
};

TEST_F(HostOverSimTest, CleanConnectProgramsAndStarts)
{
    ASSERT_EQ(rom.Init(0, 0x448), rc::Ok);
    EXPECT_TRUE(platform.questions.empty());

    // The 256 bytes hold 0x00 to 0xFF once each, so a lost, repeated or swapped byte shows in the
    // comparison.
    std::vector<std::uint8_t> page(256);
    for (std::size_t i = 0; i < page.size(); ++i)
        page[i] = static_cast<std::uint8_t>(i);
    // Sector numbers go high byte first: {0x00, 0x01} is sector 1, which with 0x2000-byte sectors
    // starts at 0x08002000, where the write below lands. Read the other way round it would be 256,
    // beyond the 16 sectors of this chip.
    const std::uint8_t sectors[] = {0x00, 0x01};
    EXPECT_EQ(rom.EraseSector(sectors, 1), rc::Ok);
    EXPECT_EQ(rom.WriteMemory(0x08002000, page.data(), 256), rc::Ok);
    std::vector<std::uint8_t> back(256);
    EXPECT_EQ(rom.ReadMemory(0x08002000, back.data(), 256), rc::Ok);
    EXPECT_EQ(back, page);
    EXPECT_EQ(chip->Peek(0x08002000, 256), page);
    EXPECT_EQ(rom.Go(0x08000000), rc::Ok);
    EXPECT_EQ(chip->LastGoAddress(), 0x08000000u);
    EXPECT_EQ(rom.Uninit(), rc::Ok);

    // A second job finds the chip already synchronised.
    ASSERT_EQ(rom.Init(0, 0x448), rc::Ok);
    // The recorder spans both connections, so one sync packet per Init makes two. The second is
    // sent to a chip that is still synchronised and refuses it, and Init has to succeed all the
    // same.
    const auto packets = bus.Recorder().Packets();
    std::size_t syncs = 0;
    for (const auto& p : packets)
        if (PacketMatches(p, Out(Repeat(0x7F, 64))))
            ++syncs;
    EXPECT_EQ(syncs, 2u);
}

TEST_F(HostOverSimTest, ProtectedChipIsUnprotectedAndReconnected)
{
    chip->SetReadProtected(true);
    // Leaves a programmed byte behind, so the 0xFF read after the unprotect can only come from the
    // erase.
    ASSERT_TRUE(chip->Poke(0x08000000, std::vector<std::uint8_t>{0x00}));
    platform.answers = {true};

    EXPECT_EQ(rom.Init(0, 0x448), rc::Ok);
    EXPECT_EQ(platform.questions.size(), 1u);
    EXPECT_FALSE(chip->ReadProtected());
    EXPECT_EQ(chip->Peek(0x08000000, 1)[0], 0xFF) << "unprotect erased the flash";
    // One enumeration for the attach and one for the return after the unprotect's restart.
    EXPECT_EQ(chip->Counters().enumerations, 2u);
}

TEST_F(HostOverSimTest, ChipThatStaysAwayAfterUnprotectGives40)
{
    chip->SetReadProtected(true);
    // Hides the restarted chip from the next 1000 device lists, more than Init waits through.
    chip->SetLateReturn(1000);
    platform.answers = {true};
    EXPECT_EQ(rom.Init(0, 0x448), rc::DeviceListFailed);
}

TEST_F(HostOverSimTest, OptionByteWriteIsAcknowledgedLandsAndReconnects)
{
    ASSERT_EQ(rom.Init(0, 0x448), rc::Ok);
    std::vector<std::uint8_t> image(chip->OptionBytes());
    // Byte 10 holds the complement of byte 8, so the two change together: 0x3F and 0xC0 give 0xFF
    // when XORed. All 32 bytes are sent in one write because the chip refuses a part of the option
    // area.
    image[8] = 0x3F;
    image[10] = 0xC0;
    EXPECT_EQ(rom.WriteMemory(0x1FFF3100, image.data(), 32), rc::Ok);
    EXPECT_EQ(chip->OptionBytes(), image);
    EXPECT_FALSE(chip->OnBus()) << "restarting";
    // The chip has left the bus, so this closes a handle whose enumeration has ended. The Init
    // below lists the devices again, which brings the chip back.
    rom.Uninit();

    ASSERT_EQ(rom.Init(0, 0x448), rc::Ok);
    std::vector<std::uint8_t> back(32);
    EXPECT_EQ(rom.ReadMemory(0x1FFF3100, back.data(), 32), rc::Ok);
    EXPECT_EQ(back, image);
    EXPECT_EQ(chip->Counters().enumerations, 2u);
}

// What the strict chip refuses reaches the host as the operation's own code,
// and nothing on the chip changes.
TEST_F(HostOverSimTest, RefusalsReachTheHostAsItsOwnCodes)
{
    using Arm = std::function<void(sim::VirtualChip&)>;
    using Op = std::function<ResultCode(BootRomDevice&)>;
    const Arm readProtect = [](sim::VirtualChip& c) { c.SetReadProtected(true); };
    const Arm writeProtectSector1 = [](sim::VirtualChip& c) {
        std::vector<std::uint8_t> options = c.OptionBytes();
        options[24] = 0xFD; // WRP[1] clear: 0x08002000..0x08003FFF
        // The complement of 0xFD, kept two bytes further on.
        options[26] = 0x02;
        c.SetOptionBytes(options);
    };
    const Arm nothing = [](sim::VirtualChip&) {};
    // Six bytes, so that the length-off-a-word row stays inside the buffer; the other writes send
    // the first four.
    const std::vector<std::uint8_t> word = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
    const std::uint8_t sector1[] = {0x00, 0x01};
    const Op write = [&](BootRomDevice& d) { return d.WriteMemory(0x08002000, word.data(), 4); };
    const Op eraseSector = [&](BootRomDevice& d) { return d.EraseSector(sector1, 1); };
    const Op eraseChip = [](BootRomDevice& d) { return d.EraseChip(); };
    struct Case {
        const char* name;
        Arm arm;
        Op op;
        ResultCode expected;
    };
    const Case cases[] = {
        {"read-protected: write", readProtect, write, rc::WriteFailed},
        {"read-protected: sector erase", readProtect, eraseSector, rc::SectorEraseFailed},
        {"read-protected: mass erase", readProtect, eraseChip, rc::MassEraseFailed},
        {"read-protected: go", readProtect, [](BootRomDevice& d) { return d.Go(0x08000000); }, rc::RunAppFailed},
        {"write-protected: write", writeProtectSector1, write, rc::WriteFailed},
        {"write-protected: sector erase", writeProtectSector1, eraseSector, rc::SectorEraseFailed},
        {"write-protected: mass erase", writeProtectSector1, eraseChip, rc::MassEraseFailed},
        {"address off a word", nothing, [&](BootRomDevice& d) { return d.WriteMemory(0x08002002, word.data(), 4); },
         rc::WriteFailed},
        {"length off a word", nothing, [&](BootRomDevice& d) { return d.WriteMemory(0x08002000, word.data(), 6); },
         rc::WriteFailed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::SimBus caseBus;
        auto caseChip = caseBus.Attach(0x448);
        // Zeros make an erase visible as 0xFF. A write over them would not show, since programming
        // only clears bits, so the counters below have to catch that one.
        ASSERT_TRUE(caseChip->Poke(0x08002000, std::vector<std::uint8_t>(4, 0x00)));
        BootRomDevice host(caseBus, platform);
        ASSERT_EQ(host.Init(0, 0x448), rc::Ok);
        // Armed only after Init: a chip protected earlier would lead Init into its unprotect path,
        // and the operation would never meet the refusal.
        c.arm(*caseChip);

        EXPECT_EQ(c.op(host), c.expected);
        const auto counters = caseChip->Counters();
        EXPECT_EQ(counters.writes + counters.erases + counters.goes, 0u);
        EXPECT_EQ(caseChip->Peek(0x08002000, 4), std::vector<std::uint8_t>(4, 0x00));
        // A refusal must not leave the chip halfway through a command, or the next opcode would be
        // taken for data.
        EXPECT_TRUE(caseChip->AwaitingCommand());
        host.Uninit();
    }
}

TEST_F(HostOverSimTest, FaultsReachTheHostAsItsOwnCodes)
{
    struct Case {
        const char* name;
        std::function<void(sim::VirtualChip&)> arm;
        ResultCode expected;
    };
    const Case cases[] = {
        {"silent", [](sim::VirtualChip& c) { c.SetSilent(true); }, rc::SyncFailed},
        {"Get refused", [](sim::VirtualChip& c) { c.NackCommandAt(2); }, rc::GetFailed},
        {"short Get answer", [](sim::VirtualChip& c) { c.ShortInAt(2, 10); }, rc::GetFailed},
        {"gone at the first packet", [](sim::VirtualChip& c) { c.GoneAt(1); }, rc::SyncFailed},
        {"held elsewhere", [](sim::VirtualChip& c) { c.SetHeldByAnotherProgram(true); }, rc::OpenUsbFailed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::SimBus faultyBus;
        auto faulty = faultyBus.Attach(0x448);
        // Armed before Init here, since the connection itself is what has to fail; the expected
        // code tells whether opening, sync or Get gave out.
        c.arm(*faulty);
        BootRomDevice host(faultyBus, platform);
        EXPECT_EQ(host.Init(0, 0x448), c.expected);
        host.Uninit();
    }
}

} // namespace
} // namespace velm::test
