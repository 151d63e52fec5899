// The libusb backend's channel: listing, opening, claiming and bulk transfers
// against devices that umockdev emulates.

#include "EchoResponder.h"
#include "UsbTestSupport.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <map>
#include <set>

namespace velm::usbtest {
namespace {

using Clock = std::chrono::steady_clock;

class LibusbChannelTest : public UsbPathTest {
protected:
    // Which emulated device a handle talks to: the one whose responder gets
    // the packet.
    EmulatedDevice* Peer(UsbHandle& handle, const std::vector<EmulatedDevice*>& candidates)
    {
        std::vector<int> before;
        for (auto* device : candidates)
            before.push_back(device->OutPackets());
        std::array<std::uint8_t, kPacket> packet{};
        packet[0] = 0x5A;
        const UsbTransferResult sent = handle.BulkTransfer(kOut, packet.data(), kPacket, 1000);
        EXPECT_EQ(sent.status, UsbStatus::Ok);
        EmulatedDevice* peer = nullptr;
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

    std::map<std::uint16_t, int> products;
    for (const auto& device : List()) {
        EXPECT_EQ(device->VendorId(), kVendor);
        ++products[device->ProductId()];
    }
    EXPECT_EQ(products, (std::map<std::uint16_t, int>{{kVelmA100, 2}, {kVelmB200, 1}}));
}

TEST_F(LibusbChannelTest, EmptyBusListsNothing)
{
    EXPECT_TRUE(List().empty());
}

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
    EXPECT_EQ(reached.size(), 3u);

    // The same position opens the same device again.
    auto first = Backend().Open(*list[1]);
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
    EXPECT_GE(waited, std::chrono::milliseconds(900));
    EXPECT_EQ(device.Discards(), 1); // libusb took the URB back

    // The channel is still usable afterwards.
    std::array<std::uint8_t, kPacket> out{};
    out[0] = 0x42;
    EXPECT_EQ(handle->BulkTransfer(kOut, out.data(), kPacket, 1000).status, UsbStatus::Ok);
    EXPECT_EQ(handle->BulkTransfer(kIn, in.data(), kPacket, 1000).status, UsbStatus::Ok);
    EXPECT_EQ(in[0], 0x42);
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
    EXPECT_EQ(device.OutPackets(), 0);
}

TEST_F(LibusbChannelTest, ForeignDeviceReferenceDoesNotOpen)
{
    class Other final : public UsbDeviceRef {
    public:
        std::uint16_t VendorId() const override { return kVendor; }
        std::uint16_t ProductId() const override { return kVelmA100; }
    };
    EXPECT_EQ(Backend().Open(Other{}), nullptr);
}

TEST_F(LibusbChannelTest, ReferencesAndHandlesOutliveTheBackend)
{
    EchoResponder responder;
    bus_.Add(kVelmA100, responder);
    const UsbDeviceList list = List();
    ASSERT_EQ(list.size(), 1u);
    auto handle = Backend().Open(*list[0]);
    ASSERT_NE(handle, nullptr);

    backend_.reset();
    EXPECT_EQ(list[0]->ProductId(), kVelmA100);
    std::array<std::uint8_t, kPacket> out{};
    EXPECT_EQ(handle->BulkTransfer(kOut, out.data(), kPacket, 1000).status, UsbStatus::Ok);
}

} // namespace
} // namespace velm::usbtest
