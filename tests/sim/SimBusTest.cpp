// SPDX-License-Identifier: Apache-2.0
#include "sim/ChipWire.h"
#include "support/PacketAssert.h"

#include "sim/SimBus.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace velm::test {
namespace {

using sim::kAck;
using sim::kNack;
using sim::SimBus;
using sim::VirtualChip;

// Plays the host against the simulated USB bus: it lists devices, opens and claims a handle, sends
// 64-byte packets and reads the answers. The fixture puts chip 0x448 at position 0 and chip 0x413
// at position 1 and counts the change notices. Tests mostly go through List, OpenClaimed, Send and
// Answer in that order, and disturb the chips through the shared pointers or by unplugging them.
// Listing is not passive: a chip that has restarted comes back during a later device list, so the
// number of List calls matters.
constexpr std::uint8_t kOut = 0x02;
// The top bit of a USB endpoint address gives the direction: set for IN, clear for OUT.
constexpr std::uint8_t kIn = 0x81;

class SimBusTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        a = bus.Attach(0x448);
        b = bus.Attach(0x413);
        // Registered after both chips are attached, so their arrival is not counted and each test
        // starts with notices at 0.
        listener = bus.AddChangeListener([this] {
            ++notices;
            bus.Chips(); // would deadlock if listeners ran under the bus's lock
        });
        bus.Recorder().Clear();
    }

    // Each call counts as one device list for a chip that is waiting to return. A failed listing
    // is reported but does not stop the test; the caller then gets whatever the list holds.
    UsbDeviceList List()
    {
        UsbDeviceList list;
        EXPECT_TRUE(bus.GetDeviceList(list));
        return list;
    }

    // Opens the listed device at `index` and claims interface 0.
    std::unique_ptr<UsbHandle> OpenClaimed(std::size_t index)
    {
        // Takes a new list on every call, so the index refers to the bus as it is now, and a
        // restarted chip may reappear here.
        const auto list = List();
        if (index >= list.size())
            return nullptr;
        auto handle = bus.Open(*list[index]);
        // On a failed claim the handle is destroyed on return, which closes it. Callers see the
        // same null for a bad index, a refused open and a refused claim.
        if (!handle || handle->ClaimInterface(0) != 0)
            return nullptr;
        return handle;
    }

    static UsbTransferResult Send(UsbHandle& h, const Packet& p)
    {
        // BulkTransfer takes a writable buffer for both directions, hence the copy of the const
        // packet.
        Packet copy = p;
        return h.BulkTransfer(kOut, copy.data(), 64, 1000);
    }

    // Reads one packet and returns its first byte, or -1 for a timeout, an error or a short
    // packet. As a byte is 0 to 255, -1 cannot be mistaken for an answer.
    static int Answer(UsbHandle& h)
    {
        Packet p{};
        const auto r = h.BulkTransfer(kIn, p.data(), 64, 1000);
        return r.status == UsbStatus::Ok && r.transferred == 64 ? p[0] : -1;
    }

    SimBus bus;
    std::shared_ptr<VirtualChip> a, b;
    std::atomic<int> notices{0};
    int listener = 0;
};

TEST_F(SimBusTest, ListsChipsInBusOrderUnderTheBootRomIds)
{
    const auto list = List();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0]->VendorId(), 0xFFFF);
    EXPECT_EQ(list[0]->ProductId(), 0x448);
    EXPECT_EQ(list[1]->VendorId(), 0xFFFF);
    EXPECT_EQ(list[1]->ProductId(), 0x413);
    // The chip attached inside this check stays on the bus at position 2, which the next two lines
    // rely on.
    EXPECT_NE(a->UniqueId(), bus.Attach(0x448)->UniqueId()) << "chips of one model differ";
    EXPECT_EQ(bus.Chip(2)->ChipId(), 0x448);
    EXPECT_EQ(bus.Chip(3), nullptr);

    bus.SetListFails(true);
    // Starts with an entry, so the empty list afterwards shows that a failing call clears it.
    UsbDeviceList failed{list[0]};
    EXPECT_FALSE(bus.GetDeviceList(failed));
    EXPECT_TRUE(failed.empty());
}

TEST_F(SimBusTest, ClaimSucceedsOnlyForInterfaceZeroOfOneHandle)
{
    const auto list = List();
    auto first = bus.Open(*list[0]);
    auto second = bus.Open(*list[0]);
    ASSERT_TRUE(first && second);
    EXPECT_NE(first->ClaimInterface(1), 0);
    EXPECT_EQ(first->ClaimInterface(0), 0);
    EXPECT_NE(second->ClaimInterface(0), 0) << "held by the first handle";
    // Destroying the handle is enough to give up the claim; there is no separate release call.
    first.reset();
    EXPECT_EQ(second->ClaimInterface(0), 0) << "closing released it";
}

TEST_F(SimBusTest, HeldOrUnopenableChipsRefuseAsTheHostWouldSee)
{
    // The two refusals come at different steps: the held chip opens but cannot be claimed, while
    // the other yields no handle at all.
    a->SetHeldByAnotherProgram(true);
    b->SetCannotOpen(true);
    const auto list = List();
    auto held = bus.Open(*list[0]);
    ASSERT_TRUE(held);
    EXPECT_NE(held->ClaimInterface(0), 0);
    Packet p = SyncPacket();
    EXPECT_EQ(held->BulkTransfer(kOut, p.data(), 64, 1000).status, UsbStatus::Error) << "nothing claimed";
    EXPECT_EQ(bus.Open(*list[1]), nullptr);
}

TEST_F(SimBusTest, TransfersFollowEndpointAndLengthRules)
{
    auto h = OpenClaimed(0);
    ASSERT_TRUE(h);
    std::array<std::uint8_t, 128> buf{};
    buf.fill(0x7F);
    EXPECT_EQ(h->BulkTransfer(0x03, buf.data(), 64, 1000).status, UsbStatus::Error);
    EXPECT_EQ(h->BulkTransfer(0x82, buf.data(), 64, 1000).status, UsbStatus::Error);

    // 128 bytes out go as two packets: a sync, then a second one (already synced).
    EXPECT_EQ(h->BulkTransfer(kOut, buf.data(), 128, 1000).transferred, 128);
    // Two answers fill a 128-byte read; a third read finds only what is left.
    auto r = h->BulkTransfer(kIn, buf.data(), 128, 1000);
    EXPECT_EQ(r.status, UsbStatus::Ok);
    EXPECT_EQ(r.transferred, 128);
    EXPECT_EQ(buf[0], kAck);
    EXPECT_EQ(buf[64], kNack);

    // Get ID is answered with an ACK packet and a data packet, which together fill the 128-byte
    // read; the read after it finds nothing.
    ASSERT_EQ(Send(*h, Cmd(0x02)).status, UsbStatus::Ok);
    r = h->BulkTransfer(kIn, buf.data(), 128, 1000);
    EXPECT_EQ(r.status, UsbStatus::Ok);
    EXPECT_EQ(r.transferred, 128);
    r = h->BulkTransfer(kIn, buf.data(), 128, 1000);
    EXPECT_EQ(r.status, UsbStatus::Timeout);
    EXPECT_EQ(r.transferred, 0);

    ASSERT_EQ(Send(*h, Cmd(0x02)).status, UsbStatus::Ok);
    // The packet that does not fit is lost, here the ACK. Only the data packet is left, so the
    // next read ends in a timeout yet still reports 64 bytes.
    EXPECT_EQ(h->BulkTransfer(kIn, buf.data(), 32, 1000).status, UsbStatus::Error) << "overflow";
    r = h->BulkTransfer(kIn, buf.data(), 128, 1000);
    EXPECT_EQ(r.status, UsbStatus::Timeout) << "one packet, then nothing";
    EXPECT_EQ(r.transferred, 64);

    // The two transfers refused for their endpoint are recorded too, as entries 0 and 1, so the
    // halves of the 128-byte write are entries 2 and 3.
    const auto packets = bus.Recorder().Packets();
    ASSERT_GE(packets.size(), 4u);
    EXPECT_TRUE(PacketMatches(packets[2], Out(Repeat(0x7F, 64))));
    EXPECT_TRUE(PacketMatches(packets[3], Out(Repeat(0x7F, 64))));
}

TEST_F(SimBusTest, UnplugKillsOpenHandlesAndPlugStartsAFreshEnumeration)
{
    auto h = OpenClaimed(0);
    ASSERT_TRUE(h);
    Send(*h, SyncPacket());
    ASSERT_EQ(Answer(*h), kAck);
    const int before = notices;

    bus.Unplug(*a);
    EXPECT_EQ(notices, before + 1);
    EXPECT_EQ(Send(*h, Cmd(0x00)).status, UsbStatus::NoDevice);
    Packet p{};
    EXPECT_EQ(h->BulkTransfer(kIn, p.data(), 64, 1000).status, UsbStatus::NoDevice);
    const auto list = List();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]->ProductId(), 0x413);

    bus.Plug(*a);
    EXPECT_EQ(notices, before + 2);
    EXPECT_EQ(Send(*h, Cmd(0x00)).status, UsbStatus::NoDevice) << "a handle belongs to one enumeration";
    auto fresh = OpenClaimed(0);
    ASSERT_TRUE(fresh);
    Send(*fresh, SyncPacket());
    EXPECT_EQ(Answer(*fresh), kAck) << "freshly booted";
}

TEST_F(SimBusTest, StaleDeviceReferenceCannotBeOpened)
{
    // Keeps device references from the first enumeration. Replugging the same chip starts another
    // one, so the old reference no longer opens and a new list is needed.
    const auto old = List();
    bus.Unplug(*a);
    bus.Plug(*a);
    EXPECT_EQ(bus.Open(*old[0]), nullptr);
    EXPECT_NE(bus.Open(*List()[0]), nullptr);
}

TEST_F(SimBusTest, UnprotectReenumeratesAtTheNextDeviceList)
{
    a->SetReadProtected(true);
    auto h = OpenClaimed(0);
    ASSERT_TRUE(h);
    Send(*h, SyncPacket());
    ASSERT_EQ(Answer(*h), kAck);
    Send(*h, Cmd(0x11));
    ASSERT_EQ(Answer(*h), kNack);
    const int before = notices;

    // Both ACKs must be read before the chip leaves the bus, which gives the first notice. The
    // list taken inside OpenClaimed below brings it back and gives the second.
    Send(*h, Cmd(0x92));
    EXPECT_EQ(Answer(*h), kAck);
    EXPECT_EQ(Answer(*h), kAck);
    EXPECT_EQ(notices, before + 1) << "left the bus";
    EXPECT_EQ(Send(*h, SyncPacket()).status, UsbStatus::NoDevice);
    h.reset();

    auto again = OpenClaimed(0);
    EXPECT_EQ(notices, before + 2) << "came back";
    ASSERT_TRUE(again);
    Send(*again, SyncPacket());
    EXPECT_EQ(Answer(*again), kAck);
    Send(*again, Cmd(0x11));
    EXPECT_EQ(Answer(*again), kAck) << "no longer protected";
}

TEST_F(SimBusTest, LateReturnHidesTheChipFromThatManyDeviceLists)
{
    // The chip stays hidden for two lists after its restart: the first two List calls show only
    // the other chip, and the third shows both.
    a->SetLateReturn(2);
    auto h = OpenClaimed(0);
    ASSERT_TRUE(h);
    Send(*h, SyncPacket());
    ASSERT_EQ(Answer(*h), kAck);
    Send(*h, Cmd(0x92));
    Answer(*h);
    Answer(*h);
    EXPECT_EQ(List().size(), 1u);
    EXPECT_EQ(List().size(), 1u);
    EXPECT_EQ(List().size(), 2u);
}

// The worked connection of a clean chip, as the host sends it: sync, Get, Get
// ID and the probe read of 4 bytes at 0x20000800.
TEST_F(SimBusTest, RecorderHoldsTheExactWireBytes)
{
    auto h = OpenClaimed(1);
    ASSERT_TRUE(h);
    ASSERT_TRUE(b->Poke(0x20000800, std::vector<std::uint8_t>{0xDE, 0xAD, 0xBE, 0xEF}));
    // Drops what the recorder holds so far, so that entry 0 is the sync.
    bus.Recorder().Clear();
    // The answers are read only to move the exchange on; their bytes are checked afterwards in the
    // recorder.
    auto in = [&] { Answer(*h); };
    Send(*h, SyncPacket());
    in();
    Send(*h, Cmd(0x00));
    in();
    in();
    Send(*h, Cmd(0x02));
    in();
    in();
    Send(*h, Cmd(0x11));
    in();
    Send(*h, Addr(0x20000800));
    in();
    // Asks for 4 bytes: the length goes out as 4 - 1 = 0x03, followed by its complement 0xFC.
    Send(*h, Bytes({0x03, 0xFC}));
    in();
    in();

    const auto packets = bus.Recorder().Packets();
    // An address goes high byte first and ends with the XOR of its bytes: 0x20 ^ 0x00 ^ 0x08 ^
    // 0x00 = 0x28. The list must give every packet in order, answers included.
    EXPECT_TRUE(PacketsMatch(packets, {
                                          Out(Repeat(0x7F, 64)),
                                          In({0x79}),
                                          Out({0x00, 0xFF}),
                                          In({0x79}),
                                          In({0x07, 0x10, 0x00, 0x02, 0x11, 0x21, 0x31, 0x44, 0x92}),
                                          Out({0x02, 0xFD}),
                                          In({0x79}),
                                          In({0x01, 0x04, 0x13}),
                                          Out({0x11, 0xEE}),
                                          In({0x79}),
                                          Out({0x20, 0x00, 0x08, 0x00, 0x28}),
                                          In({0x79}),
                                          Out({0x03, 0xFC}),
                                          In({0x79}),
                                          In({0xDE, 0xAD, 0xBE, 0xEF, 0x00}),
                                      }));
    ASSERT_EQ(packets.size(), 15u);
    EXPECT_EQ(packets[0].endpoint, kOut);
    EXPECT_EQ(packets[1].endpoint, kIn);
    EXPECT_EQ(packets[0].busPosition, 1u);
    EXPECT_EQ(packets[0].productId, 0x413);
}

TEST_F(SimBusTest, PacketMismatchShowsAHexDiff)
{
    auto h = OpenClaimed(0);
    ASSERT_TRUE(h);
    Send(*h, Bytes({0x11, 0xEE, 0x00, 0x05}));
    const auto packets = bus.Recorder().Packets();
    ASSERT_EQ(packets.size(), 1u);

    // An expected packet counts as zero after the bytes given, so two bytes differ: 0xEE against
    // 0xEF at byte 1, and 0x05 against the filling zero at byte 3. The carets mark both.
    const auto result = PacketMatches(packets[0], Out({0x11, 0xEF}));
    ASSERT_FALSE(result);
    const std::string message = result.message();
    EXPECT_NE(message.find("byte 1 differs"), std::string::npos) << message;
    EXPECT_NE(message.find("expected 00: 11 EF 00 00"), std::string::npos) << message;
    EXPECT_NE(message.find("received 00: 11 EE 00 05"), std::string::npos) << message;
    EXPECT_NE(message.find("    ^^    ^^"), std::string::npos) << message;
    // The first packet matches, but the missing second one must fail the comparison.
    EXPECT_FALSE(PacketsMatch(packets, {Out({0x11, 0xEE, 0x00, 0x05}), In({0x79})}));
    EXPECT_TRUE(PacketsMatch(packets, {Out({0x11, 0xEE, 0x00, 0x05})}));
}

TEST_F(SimBusTest, RemovedListenerIsNotCalled)
{
    bus.RemoveChangeListener(listener);
    bus.Unplug(*b);
    bus.Plug(*b);
    EXPECT_EQ(notices, 0);
}

TEST_F(SimBusTest, HandlesOutliveTheBus)
{
    std::unique_ptr<UsbHandle> h;
    {
        // The bus and the list are destroyed at the end of this block while the handle is still
        // claimed, so the handle itself must keep alive what the transfers below use.
        SimBus other;
        other.Attach(0x448);
        UsbDeviceList list;
        ASSERT_TRUE(other.GetDeviceList(list));
        h = other.Open(*list[0]);
        ASSERT_TRUE(h);
        ASSERT_EQ(h->ClaimInterface(0), 0);
    }
    Send(*h, SyncPacket());
    EXPECT_EQ(Answer(*h), kAck);
}

TEST_F(SimBusTest, ChipsServeSeveralThreadsAtOnce)
{
    auto ha = OpenClaimed(0);
    auto hb = OpenClaimed(1);
    ASSERT_TRUE(ha && hb);
    // Counts one ACK for the sync and one for each of 200 Get ID commands, 201 in all. The last
    // Answer of each round takes the data packet, which would otherwise be read as the next
    // round's ACK.
    auto run = [](UsbHandle& h, int& acks) {
        Send(h, SyncPacket());
        acks += Answer(h) == kAck;
        for (int i = 0; i < 200; ++i) {
            Send(h, Cmd(0x02));
            acks += Answer(h) == kAck;
            Answer(h);
        }
    };
    int acksA = 0, acksB = 0;
    std::thread ta(run, std::ref(*ha), std::ref(acksA));
    std::thread tb(run, std::ref(*hb), std::ref(acksB));
    // Lists devices on this thread while the other two transfer, so listing and transfers overlap.
    for (int i = 0; i < 200; ++i)
        List();
    // The counts are plain ints written by the threads, so they may be read only after both joins.
    ta.join();
    tb.join();
    EXPECT_EQ(acksA, 201);
    EXPECT_EQ(acksB, 201);
    // Per chip, the sync and its ACK make 2 packets and each Get ID makes 3, so 602 each and 1204
    // together. Listing adds none.
    EXPECT_EQ(bus.Recorder().Size(), 2u * (2 + 200 * 3));
}

} // namespace
} // namespace velm::test
