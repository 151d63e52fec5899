// SPDX-License-Identifier: Apache-2.0
// Devices leaving and arriving: open handles, the device list and change
// notices of the libusb backend.

#include "EchoResponder.h"
#include "UsbTestSupport.h"

#include <array>
#include <future>
#include <thread>

namespace velm::usbtest {
namespace {

class LibusbUnplugTest : public UsbPathTest {
protected:
    EchoResponder responder_;
    std::array<std::uint8_t, kPacket> buffer_{};
};

TEST_F(LibusbUnplugTest, HotPlugIsAvailableUnderUmockdev)
{
    // The tests below rely on it; if this fails, change notices are not
    // testable here and the window has to poll.
    EXPECT_TRUE(Backend().HasChangeNotices());
}

TEST_F(LibusbUnplugTest, OpenHandleGetsNoDeviceForEveryLaterCall)
{
    EmulatedDevice& device = bus_.Add(kVelmA100, responder_);
    auto handle = OpenOnly();
    ASSERT_NE(handle, nullptr);
    NoticeCounter notices;
    const int id = Backend().AddChangeListener(notices.Listener());

    device.Unplug();

    for (std::uint8_t endpoint : {kOut, kIn, kOut}) {
        const UsbTransferResult result = handle->BulkTransfer(endpoint, buffer_.data(), kPacket, 1000);
        EXPECT_EQ(result.status, UsbStatus::NoDevice) << "endpoint " << int(endpoint);
        EXPECT_EQ(result.transferred, 0);
    }
    EXPECT_NE(handle->ClaimInterface(0), 0);
    handle->ReleaseInterface(0); // harmless
    EXPECT_TRUE(List().empty());
    EXPECT_TRUE(notices.WaitFor(1));
    Backend().RemoveChangeListener(id);
}

TEST_F(LibusbUnplugTest, UnplugEndsAReadInFlight)
{
    EmulatedDevice& device = bus_.Add(kVelmB200, responder_);
    auto handle = OpenOnly();
    ASSERT_NE(handle, nullptr);

    auto read = std::async(std::launch::async,
                           [&] { return handle->BulkTransfer(kIn, buffer_.data(), kPacket, 10000); });
    while (device.InFlight() == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    device.Unplug();

    const UsbTransferResult result = read.get();
    EXPECT_EQ(result.status, UsbStatus::NoDevice);
    EXPECT_EQ(result.transferred, 0);
    EXPECT_EQ(device.Discards(), 0); // it ended by the unplug, not by its timeout
}

TEST_F(LibusbUnplugTest, UnplugEndsAnExchangeWaitingForItsAnswer)
{
    EmulatedDevice& device = bus_.Add(kVelmB200, responder_);
    auto handle = OpenOnly();
    ASSERT_NE(handle, nullptr);

    // The echo of the first packet comes at once; the read wants a second one.
    std::array<std::uint8_t, 2 * kPacket> in{};
    auto exchange = std::async(std::launch::async, [&] {
        return handle->Exchange(kOut, buffer_.data(), kPacket, kIn, in.data(), 2 * kPacket, 10000);
    });
    while (device.InFlight() == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    device.Unplug();

    const UsbExchangeResult pair = exchange.get();
    EXPECT_EQ(pair.out.status, UsbStatus::Ok);
    EXPECT_EQ(pair.in.status, UsbStatus::NoDevice);
    EXPECT_EQ(pair.in.transferred, kPacket) << "what came before the unplug is kept";
    EXPECT_EQ(handle->Exchange(kOut, buffer_.data(), kPacket, kIn, in.data(), kPacket, 1000).in.status,
              UsbStatus::NoDevice);
}

TEST_F(LibusbUnplugTest, ReferenceToAGoneDeviceDoesNotOpen)
{
    EmulatedDevice& device = bus_.Add(kVelmA100, responder_);
    const UsbDeviceList list = List();
    ASSERT_EQ(list.size(), 1u);

    device.Unplug();
    EXPECT_TRUE(List().empty());

    EXPECT_EQ(list[0]->ProductId(), kVelmA100); // the reference itself stays usable
    EXPECT_EQ(Backend().Open(*list[0]), nullptr);
}

TEST_F(LibusbUnplugTest, ArrivalAndReturnAreNoticed)
{
    NoticeCounter notices;
    const int id = Backend().AddChangeListener(notices.Listener());
    ASSERT_TRUE(List().empty());

    EmulatedDevice& first = bus_.Add(kVelmA100, responder_);
    ASSERT_TRUE(notices.WaitFor(1));
    auto old = OpenOnly();
    ASSERT_NE(old, nullptr);

    // Leaves and comes back under a new address, as after a reset.
    first.Unplug();
    ASSERT_TRUE(notices.WaitFor(2));
    bus_.Add(kVelmA100, responder_);
    ASSERT_TRUE(notices.WaitFor(3));

    auto fresh = OpenOnly();
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(fresh->BulkTransfer(kOut, buffer_.data(), kPacket, 1000).status, UsbStatus::Ok);
    EXPECT_EQ(old->BulkTransfer(kOut, buffer_.data(), kPacket, 1000).status, UsbStatus::NoDevice);
    Backend().RemoveChangeListener(id);
}

TEST_F(LibusbUnplugTest, RemovedListenerIsNotCalled)
{
    EmulatedDevice& device = bus_.Add(kVelmA100, responder_);
    ASSERT_EQ(List().size(), 1u);
    NoticeCounter kept;
    NoticeCounter removed;
    const int keptId = Backend().AddChangeListener(kept.Listener());
    const int removedId = Backend().AddChangeListener(removed.Listener());
    EXPECT_NE(keptId, removedId);
    Backend().RemoveChangeListener(removedId);

    device.Unplug();
    ASSERT_TRUE(kept.WaitFor(1));
    EXPECT_EQ(removed.Count(), 0);
    Backend().RemoveChangeListener(keptId);
}

TEST_F(LibusbUnplugTest, ListenersCanComeAndGoRepeatedly)
{
    // Each round starts and stops the event thread; the last round leaves a
    // listener registered for the destructor to clean up.
    for (int round = 0; round < 3; ++round) {
        NoticeCounter notices;
        const int id = Backend().AddChangeListener(notices.Listener());
        EmulatedDevice& device = bus_.Add(kVelmA100, responder_);
        ASSERT_TRUE(notices.WaitFor(1)) << "round " << round;
        device.Unplug();
        ASSERT_TRUE(notices.WaitFor(2)) << "round " << round;
        Backend().RemoveChangeListener(id);
    }
    NoticeCounter last;
    Backend().AddChangeListener(last.Listener());
    backend_.reset();
    EXPECT_EQ(last.Count(), 0);
}

} // namespace
} // namespace velm::usbtest
