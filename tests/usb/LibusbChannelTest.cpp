// SPDX-License-Identifier: Apache-2.0
// The libusb backend's channel: listing, opening, claiming and bulk transfers
// against devices that umockdev emulates.

#include "EchoResponder.h"
#include "UsbTestSupport.h"
#include "sim/VirtualChip.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <map>
#include <set>
#include <thread>
#include <vector>

namespace velm::usbtest {
namespace {

using Clock = std::chrono::steady_clock;

// Runs the backend's list, open, claim and transfer calls through libusb and checks each from two
// sides: the result the caller gets, and what the emulated device recorded as packets, discarded
// URBs and claims. Tests put devices on the fixture's bus_ first, then reach them through
// Backend() or OpenOnly(). With an echoing responder, data sent out is what a later read returns,
// so a test can compare both buffers. Peer() tells identical devices apart by sending a packet and
// seeing whose count moves.
class LibusbChannelTest : public UsbPathTest {
protected:
    // Which emulated device a handle talks to: the one whose responder gets
    // the packet.
    EmulatedDevice* Peer(UsbHandle& handle, const std::vector<EmulatedDevice*>& candidates)
    {
        // Counts are taken before sending because a candidate may already have traffic from an
        // earlier call. Only the difference matters: counts of 1, 0, 0 that become 1, 1, 0 name
        // the second device. The entries stay in step with candidates by index.
        std::vector<int> before;
        for (auto* device : candidates)
            before.push_back(device->OutPackets());
        std::array<std::uint8_t, kPacket> packet{};
        packet[0] = 0x5A;
        const UsbTransferResult sent = handle.BulkTransfer(kOut, packet.data(), kPacket, 1000);
        EXPECT_EQ(sent.status, UsbStatus::Ok);
        EmulatedDevice* peer = nullptr;
        // The loop runs on after a match so that a packet seen by two devices is caught. When no
        // count moved, the result is null, which callers have to check.
        for (std::size_t i = 0; i < candidates.size(); ++i) {
            if (candidates[i]->OutPackets() != before[i]) {
                EXPECT_EQ(peer, nullptr) << "one packet reached two devices";
                peer = candidates[i];
            }
        }
        return peer;
    }
};

TEST_F(LibusbChannelTest, ListsEveryDeviceWithItsIds)
{
    EchoResponder a, b, c;
    bus_.Add(kVelmA100, a);
    bus_.Add(kVelmB200, b);
    bus_.Add(kVelmA100, c);

    // Products are counted instead of compared by position, so the test does not depend on the
    // order in which the bus lists its devices.
    std::map<std::uint16_t, int> products;
    for (const auto& device : List()) {
        EXPECT_EQ(device->VendorId(), kVendor);
        ++products[device->ProductId()];
    }
    // Comparing the whole map also fails on an unexpected product id, not just on a wrong count.
    EXPECT_EQ(products, (std::map<std::uint16_t, int>{{kVelmA100, 2}, {kVelmB200, 1}}));
}

TEST_F(LibusbChannelTest, EmptyBusListsNothing)
{
    EXPECT_TRUE(List().empty());
}

// All three devices share one product id, so ids cannot show which one was opened; only the
// traffic can.
TEST_F(LibusbChannelTest, EachListPositionOpensADifferentDevice)
{
    EchoResponder responders[3];
    std::vector<EmulatedDevice*> devices;
    for (auto& responder : responders)
        devices.push_back(&bus_.Add(kVelmA100, responder));

    const UsbDeviceList list = List();
    ASSERT_EQ(list.size(), 3u);
    std::set<EmulatedDevice*> reached;
    for (const auto& device : list) {
        auto handle = Backend().Open(*device);
        ASSERT_NE(handle, nullptr);
        EmulatedDevice* peer = Peer(*handle, devices);
        ASSERT_NE(peer, nullptr);
        reached.insert(peer);
    }
    // The set drops duplicates, so two list positions that led to the same device would leave
    // fewer than three entries.
    EXPECT_EQ(reached.size(), 3u);

    // The same position opens the same device again.
    auto first = Backend().Open(*list[1]);
    // Opened while the first handle is still open, so the device has two open handles at once.
    auto second = Backend().Open(*list[1]);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(Peer(*first, devices), Peer(*second, devices));
}

TEST_F(LibusbChannelTest, ClaimsInterfaceZeroOnly)
{
    EchoResponder responder;
    EmulatedDevice& device = bus_.Add(kVelmA100, responder);
    auto handle = OpenOnly(false);
    ASSERT_NE(handle, nullptr);

    // The refused claim must also leave interface 0 alone, which the device's own view confirms on
    // the next line.
    EXPECT_NE(handle->ClaimInterface(1), 0);
    EXPECT_FALSE(device.InterfaceClaimed());
    EXPECT_EQ(handle->ClaimInterface(0), 0);
    EXPECT_TRUE(device.InterfaceClaimed());
    handle->ReleaseInterface(0);
    EXPECT_FALSE(device.InterfaceClaimed());
    handle->ReleaseInterface(0); // harmless when not claimed
}

TEST_F(LibusbChannelTest, PacketsTravelBothWays)
{
    EchoResponder responder;
    EmulatedDevice& device = bus_.Add(kVelmB200, responder);
    auto handle = OpenOnly();
    ASSERT_NE(handle, nullptr);

    std::array<std::uint8_t, kPacket> out{};
    // Stepping by 7 gives neighbouring bytes different values and wraps modulo 256: index 0 gives
    // 1, index 1 gives 8, index 36 gives 253 and index 37 gives 4. A shifted or repeated byte
    // therefore shows up in the comparison.
    for (int i = 0; i < kPacket; ++i)
        out[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i * 7 + 1);
    const UsbTransferResult sent = handle->BulkTransfer(kOut, out.data(), kPacket, 1000);
    EXPECT_EQ(sent.status, UsbStatus::Ok);
    EXPECT_EQ(sent.transferred, kPacket);

    std::array<std::uint8_t, kPacket> in{};
    const UsbTransferResult received = handle->BulkTransfer(kIn, in.data(), kPacket, 1000);
    EXPECT_EQ(received.status, UsbStatus::Ok);
    EXPECT_EQ(received.transferred, kPacket);
    EXPECT_EQ(in, out);

    const std::vector<WirePacket> wire = device.Packets();
    ASSERT_EQ(wire.size(), 2u);
    EXPECT_TRUE(wire[0].out);
    EXPECT_FALSE(wire[1].out);
    // The device's record of what it sent is compared as well, so the data is checked on the wire
    // and not only in the caller's buffer.
    EXPECT_EQ(wire[1].bytes, std::vector<std::uint8_t>(out.begin(), out.end()));
    handle->ReleaseInterface(0);
}

TEST_F(LibusbChannelTest, UnansweredReadTimesOutAfterItsTimeout)
{
    EchoResponder silent;
    EmulatedDevice& device = bus_.Add(kVelmA100, silent);
    auto handle = OpenOnly();
    ASSERT_NE(handle, nullptr);

    std::array<std::uint8_t, kPacket> in{};
    const auto start = Clock::now();
    const UsbTransferResult received = handle->BulkTransfer(kIn, in.data(), kPacket, 1000);
    const auto waited = Clock::now() - start;

    EXPECT_EQ(received.status, UsbStatus::Timeout);
    EXPECT_EQ(received.transferred, 0);
    // The bound sits 100 ms below the requested 1000 ms to allow for timer differences. There is
    // no upper bound, so a slow machine does not fail the test.
    EXPECT_GE(waited, std::chrono::milliseconds(900));
    EXPECT_EQ(device.Discards(), 1); // libusb took the URB back

    // The channel is still usable afterwards.
    std::array<std::uint8_t, kPacket> out{};
    out[0] = 0x42;
    // A timed-out read that was still submitted could take this echo and leave the next read with
    // nothing.
    EXPECT_EQ(handle->BulkTransfer(kOut, out.data(), kPacket, 1000).status, UsbStatus::Ok);
    EXPECT_EQ(handle->BulkTransfer(kIn, in.data(), kPacket, 1000).status, UsbStatus::Ok);
    EXPECT_EQ(in[0], 0x42);
}

TEST_F(LibusbChannelTest, LongTransfersTravelAsTheirPackets)
{
    EchoResponder responder;
    EmulatedDevice& device = bus_.Add(kVelmB200, responder);
    auto handle = OpenOnly();
    ASSERT_NE(handle, nullptr);

    std::array<std::uint8_t, 3 * kPacket> out{};
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<std::uint8_t>(i);
    const UsbTransferResult sent = handle->BulkTransfer(kOut, out.data(), 3 * kPacket, 1000);
    EXPECT_EQ(sent.status, UsbStatus::Ok);
    EXPECT_EQ(sent.transferred, 3 * kPacket);
    ASSERT_EQ(device.OutPackets(), 3) << "the device sees three packets";

    // Three echoes fill a three-packet read; the fourth packet of a longer
    // read never comes, and the read ends at its timeout with what it has.
    std::array<std::uint8_t, 4 * kPacket> in{};
    // A read whose buffer is exactly filled completes without a short packet, so this one ends
    // with Ok and not at the timeout.
    const UsbTransferResult full = handle->BulkTransfer(kIn, in.data(), 3 * kPacket, 1000);
    EXPECT_EQ(full.status, UsbStatus::Ok);
    EXPECT_EQ(full.transferred, 3 * kPacket);
    // Only the first three packets are compared, because the input buffer has room for a fourth
    // that this read did not ask for.
    EXPECT_TRUE(std::equal(out.begin(), out.end(), in.begin()));

    ASSERT_EQ(handle->BulkTransfer(kOut, out.data(), kPacket, 1000).status, UsbStatus::Ok);
    const UsbTransferResult partial = handle->BulkTransfer(kIn, in.data(), 4 * kPacket, 1000);
    // Timeout can come with a non-zero count, so a caller has to look at transferred even when the
    // status is not Ok.
    EXPECT_EQ(partial.status, UsbStatus::Timeout);
    EXPECT_EQ(partial.transferred, kPacket);
    EXPECT_EQ(device.InFlight(), 0) << "taken back, not left behind";

    // A short packet ends a read at once.
    ASSERT_EQ(handle->BulkTransfer(kOut, out.data(), 10, 1000).status, UsbStatus::Ok);
    // This is the same four-packet request that timed out above, but the ten-byte packet marks the
    // end of the transfer, so it returns Ok with 10 bytes.
    const UsbTransferResult shortRead = handle->BulkTransfer(kIn, in.data(), 4 * kPacket, 1000);
    EXPECT_EQ(shortRead.status, UsbStatus::Ok);
    EXPECT_EQ(shortRead.transferred, 10);
}

TEST_F(LibusbChannelTest, ExchangeSendsAndTakesTheAnswerInOneCall)
{
    EchoResponder responder;
    EmulatedDevice& device = bus_.Add(kVelmA100, responder);
    auto handle = OpenOnly();
    ASSERT_NE(handle, nullptr);

    std::array<std::uint8_t, 2 * kPacket> out{};
    // One marker at the start of each packet makes a lost or swapped packet visible when the
    // buffers are compared.
    out[0] = 0x31;
    out[kPacket] = 0xCE;
    std::array<std::uint8_t, 2 * kPacket> in{};
    const UsbExchangeResult pair = handle->Exchange(kOut, out.data(), 2 * kPacket, kIn, in.data(), 2 * kPacket, 1000);
    // Each direction carries its own status and count, so one can succeed while the other fails.
    EXPECT_EQ(pair.out.status, UsbStatus::Ok);
    EXPECT_EQ(pair.out.transferred, 2 * kPacket);
    EXPECT_EQ(pair.in.status, UsbStatus::Ok);
    EXPECT_EQ(pair.in.transferred, 2 * kPacket);
    EXPECT_EQ(in, out);

    const std::vector<WirePacket> wire = device.Packets();
    ASSERT_EQ(wire.size(), 4u);
    // Both outgoing packets have to be on the wire before the first answer packet.
    EXPECT_TRUE(wire[0].out && wire[1].out);
    EXPECT_FALSE(wire[2].out || wire[3].out);
    EXPECT_EQ(device.InFlight(), 0);
}

TEST_F(LibusbChannelTest, ExchangeWithASilentDeviceTakesItsReadBackAtTheTimeout)
{
    // An echoing responder would answer the read, so a silenced chip model stands behind the
    // endpoints here: it accepts the packet and never replies.
    sim::VirtualChip chip(kVelmA100);
    chip.SetSilent(true);
    ChipResponder<sim::VirtualChip> responder(chip);
    EmulatedDevice& device = bus_.Add(kVelmA100, responder);
    auto handle = OpenOnly();
    ASSERT_NE(handle, nullptr);

    std::array<std::uint8_t, kPacket> out{};
    out.fill(0x7F);
    std::array<std::uint8_t, kPacket> in{};
    const auto start = Clock::now();
    const UsbExchangeResult pair = handle->Exchange(kOut, out.data(), kPacket, kIn, in.data(), kPacket, 1000);
    const auto waited = Clock::now() - start;

    EXPECT_EQ(pair.out.status, UsbStatus::Ok);
    EXPECT_EQ(pair.in.status, UsbStatus::Timeout);
    EXPECT_EQ(pair.in.transferred, 0);
    EXPECT_GE(waited, std::chrono::milliseconds(900));
    // Only the read is discarded; the outgoing transfer had already finished with Ok.
    EXPECT_EQ(device.Discards(), 1);
    EXPECT_EQ(device.InFlight(), 0) << "no transfer outlives the call";
}

// Several devices driven by threads of their own at once, as a production
// line does, with the backend's hot-plug thread handling events as well:
// every completion reaches the thread that waits for it.
TEST_F(LibusbChannelTest, ThreadsExchangeWithTheirOwnDevicesAtOnce)
{
    constexpr int kDevices = 3;
    // Each round moves two packets out and two in, so 3 devices at 150 rounds make 1800 packets in
    // all.
    constexpr int kRounds = 150;
    EchoResponder responders[kDevices];
    for (auto& responder : responders)
        bus_.Add(kVelmA100, responder);
    NoticeCounter notices;
    const int listener = Backend().AddChangeListener(notices.Listener());

    const UsbDeviceList list = List();
    ASSERT_EQ(list.size(), static_cast<std::size_t>(kDevices));
    // The vector is filled before any thread starts and not changed while they run, so the threads
    // can index it without a lock.
    std::vector<std::unique_ptr<UsbHandle>> handles;
    for (const auto& device : list) {
        handles.push_back(Backend().Open(*device));
        ASSERT_NE(handles.back(), nullptr);
        ASSERT_EQ(handles.back()->ClaimInterface(0), 0);
    }

    // Each thread writes only its own element, and the totals are read after the joins, so no lock
    // is needed.
    std::vector<int> good(kDevices, 0);
    std::vector<std::thread> threads;
    for (int d = 0; d < kDevices; ++d) {
        // The device index is captured by value because the loop goes on changing it; the rest can
        // be captured by reference since the threads are joined before those objects go away.
        threads.emplace_back([&, d] {
            for (int round = 0; round < kRounds; ++round) {
                std::array<std::uint8_t, 2 * kPacket> out{};
                out[0] = static_cast<std::uint8_t>(d);
                out[1] = static_cast<std::uint8_t>(round);
                // Device and round are both written into the data: round 5 puts 5 in the first
                // packet and 250 in the second. An answer from another device or an earlier round
                // then differs from what was sent.
                out[kPacket] = static_cast<std::uint8_t>(round ^ 0xFF);
                std::array<std::uint8_t, 2 * kPacket> in{};
                const UsbExchangeResult pair = handles[static_cast<std::size_t>(d)]->Exchange(
                    kOut, out.data(), 2 * kPacket, kIn, in.data(), 2 * kPacket, 2000);
                // A failed round is simply not counted, so the comparison after the joins shows
                // how many rounds each device got right.
                if (pair.out.status == UsbStatus::Ok && pair.in.status == UsbStatus::Ok &&
                    pair.in.transferred == 2 * kPacket && in == out)
                    ++good[static_cast<std::size_t>(d)];
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(good, std::vector<int>(kDevices, kRounds));
    Backend().RemoveChangeListener(listener);
}

TEST_F(LibusbChannelTest, BadArgumentsAreErrorsWithoutTraffic)
{
    EchoResponder responder;
    EmulatedDevice& device = bus_.Add(kVelmA100, responder);
    auto handle = OpenOnly(false);
    ASSERT_NE(handle, nullptr);

    std::array<std::uint8_t, kPacket> buffer{};
    const UsbTransferResult negative = handle->BulkTransfer(kOut, buffer.data(), -1, 1000);
    EXPECT_EQ(negative.status, UsbStatus::Error);
    EXPECT_EQ(negative.transferred, 0);
    const UsbTransferResult null = handle->BulkTransfer(kOut, nullptr, kPacket, 1000);
    EXPECT_EQ(null.status, UsbStatus::Error);
    // The count of zero shows that both calls were refused before anything reached the device.
    EXPECT_EQ(device.OutPackets(), 0);
}

TEST_F(LibusbChannelTest, ForeignDeviceReferenceDoesNotOpen)
{
    // Carries ids the backend would accept, so the refusal has to come from the reference not
    // being one of the backend's own.
    class Other final : public UsbDeviceRef {
    public:
        std::uint16_t VendorId() const override { return kVendor; }
        std::uint16_t ProductId() const override { return kVelmA100; }
        std::string PortPath() const override { return "1-1"; }
    };
    // Starts as None so that the check below proves Open wrote the cause.
    UsbOpenError cause = UsbOpenError::None;
    EXPECT_EQ(Backend().Open(Other{}, &cause), nullptr);
    EXPECT_EQ(cause, UsbOpenError::Other);
}

TEST_F(LibusbChannelTest, ReferencesAndHandlesOutliveTheBackend)
{
    EchoResponder responder;
    bus_.Add(kVelmA100, responder);
    const UsbDeviceList list = List();
    ASSERT_EQ(list.size(), 1u);
    auto handle = Backend().Open(*list[0]);
    ASSERT_NE(handle, nullptr);

    // From here on the test uses only the reference and the handle, which have to keep alive
    // whatever they need.
    backend_.reset();
    EXPECT_EQ(list[0]->ProductId(), kVelmA100);
    std::array<std::uint8_t, kPacket> out{};
    // A real transfer shows that the handle still works, where the product id alone could come
    // from stored data.
    EXPECT_EQ(handle->BulkTransfer(kOut, out.data(), kPacket, 1000).status, UsbStatus::Ok);
}

} // namespace
} // namespace velm::usbtest
