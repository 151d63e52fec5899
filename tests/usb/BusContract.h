// SPDX-License-Identifier: Apache-2.0
// The UsbBackend contract, one suite for every backend: each instantiates it
// with its own "side" (BusContractTest.cpp: the simulated bus, and libusb
// talking to devices that umockdev emulates; the web build: WebUSB in Node).
// Each side has virtual chips behind its devices, so for the same event all
// must give the same status; the layers above never learn which backend they
// use.
#pragma once

#include "UsbContract.h"
#include "context/ProgrammingContext.h"
#include "device/ProbeDevice.h"
#include "jobs/JobRunner.h"

#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace velm::usbtest {

using Packet = std::array<std::uint8_t, kPacket>;

inline Packet Sync()
{
    Packet packet;
    packet.fill(0x7F);
    return packet;
}

// Each side names the test fixture it needs (Fixture) and is built from it;
// it gives the backend and acts on the chips behind it:
//   UsbBackend& Backend();  void DropBackend();
//   void Add(productId);  void Unplug(index);
//   void LeaveAfterWrites(index, writes);  // leaves right after that Write Memory
//   kPortPrefix: what each port path starts with, digits after it.
template <typename Side>
class BusContractTest : public Side::Fixture {
protected:
    UsbDeviceList List() { return ListOf(side_.Backend()); }
    std::unique_ptr<UsbHandle> OpenOnly(bool claim = true) { return OpenOnlyOf(side_.Backend(), claim); }

    static UsbTransferResult Send(UsbHandle& handle, Packet packet)
    {
        return handle.BulkTransfer(kOut, packet.data(), kPacket, 1000);
    }

    Side side_{static_cast<typename Side::Fixture&>(*this)};
};

TYPED_TEST_SUITE_P(BusContractTest);

inline void ExpectResult(const UsbTransferResult& got, UsbStatus status, int transferred, const char* what)
{
    EXPECT_EQ(got.status, status) << what;
    EXPECT_EQ(got.transferred, transferred) << what;
}

TYPED_TEST_P(BusContractTest, ListsEachDeviceUnderTheBootRomIds)
{
    this->side_.Add(kVelmA100);
    this->side_.Add(kVelmB200);
    this->side_.Add(kVelmA100);
    std::vector<std::uint16_t> products;
    for (const auto& device : this->List()) {
        EXPECT_EQ(device->VendorId(), kVendor);
        products.push_back(device->ProductId());
    }
    // The order is the bus's own (umockdev lists the newest first).
    std::sort(products.begin(), products.end());
    EXPECT_EQ(products, (std::vector<std::uint16_t>{kVelmB200, kVelmA100, kVelmA100}));
}

TYPED_TEST_P(BusContractTest, ClaimsInterfaceZeroOnly)
{
    this->side_.Add(kVelmA100);
    auto handle = this->OpenOnly(false);
    ASSERT_NE(handle, nullptr);
    EXPECT_NE(handle->ClaimInterface(1), 0);
    EXPECT_EQ(handle->ClaimInterface(0), 0);
    handle->ReleaseInterface(0);
    handle->ReleaseInterface(0); // harmless when not claimed
    EXPECT_EQ(handle->ClaimInterface(0), 0) << "released, so it can be claimed again";
}

TYPED_TEST_P(BusContractTest, SyncIsAnsweredWithOneWholeAckPacket)
{
    this->side_.Add(kVelmB200);
    auto handle = this->OpenOnly();
    ASSERT_NE(handle, nullptr);
    ExpectResult(this->Send(*handle, Sync()), UsbStatus::Ok, kPacket, "sync sent");
    Packet answer{};
    ExpectResult(handle->BulkTransfer(kIn, answer.data(), kPacket, 1000), UsbStatus::Ok, kPacket, "answer");
    EXPECT_EQ(answer[0], 0x79);
}

TYPED_TEST_P(BusContractTest, UnansweredReadTimesOutWithNothingMoved)
{
    this->side_.Add(kVelmA100);
    auto handle = this->OpenOnly();
    ASSERT_NE(handle, nullptr);
    Packet answer{};
    ExpectResult(handle->BulkTransfer(kIn, answer.data(), kPacket, 200), UsbStatus::Timeout, 0, "silent chip");
    // The handle is still good afterwards.
    ExpectResult(this->Send(*handle, Sync()), UsbStatus::Ok, kPacket, "sync after the timeout");
}

// A packet that does not fit the buffer: the device stalls the endpoint, the
// transfer fails with nothing moved and the packet is lost; the handle stays
// good.
TYPED_TEST_P(BusContractTest, AnInTooSmallForThePacketStallsWithNothingMoved)
{
    this->side_.Add(kVelmB200);
    auto handle = this->OpenOnly();
    ASSERT_NE(handle, nullptr);
    ExpectResult(this->Send(*handle, Sync()), UsbStatus::Ok, kPacket, "sync sent");
    Packet answer{};
    ExpectResult(handle->BulkTransfer(kIn, answer.data(), kPacket / 2, 1000), UsbStatus::Error, 0, "half a packet");
    EXPECT_EQ(answer[0], 0) << "nothing was delivered";
    ExpectResult(this->Send(*handle, Sync()), UsbStatus::Ok, kPacket, "sync after the stall");
}

TYPED_TEST_P(BusContractTest, BadArgumentsAreErrorsWithNothingMoved)
{
    this->side_.Add(kVelmA100);
    auto handle = this->OpenOnly();
    ASSERT_NE(handle, nullptr);
    Packet buffer = Sync();
    ExpectResult(handle->BulkTransfer(kOut, nullptr, kPacket, 1000), UsbStatus::Error, 0, "no buffer");
    ExpectResult(handle->BulkTransfer(kOut, buffer.data(), -1, 1000), UsbStatus::Error, 0, "negative length");
    ExpectResult(handle->BulkTransfer(kIn, nullptr, kPacket, 1000), UsbStatus::Error, 0, "no buffer to read into");
    // Nothing reached the chip: it still waits for its first sync.
    ExpectResult(this->Send(*handle, Sync()), UsbStatus::Ok, kPacket, "sync");
    Packet answer{};
    ExpectResult(handle->BulkTransfer(kIn, answer.data(), kPacket, 1000), UsbStatus::Ok, kPacket, "answer");
    EXPECT_EQ(answer[0], 0x79) << "a first sync is answered with ACK";
}

TYPED_TEST_P(BusContractTest, UnplugEndsTheHandleForGoodAndIsNoticed)
{
    this->side_.Add(kVelmA100);
    const UsbDeviceList before = this->List();
    auto handle = this->OpenOnly();
    ASSERT_NE(handle, nullptr);
    NoticeCounter notices;
    const int id = this->side_.Backend().AddChangeListener(notices.Listener());

    this->side_.Unplug(0);

    Packet buffer = Sync();
    for (std::uint8_t endpoint : {kOut, kIn, kOut})
        ExpectResult(handle->BulkTransfer(endpoint, buffer.data(), kPacket, 1000), UsbStatus::NoDevice, 0,
                     endpoint == kIn ? "read after unplug" : "write after unplug");
    EXPECT_NE(handle->ClaimInterface(0), 0);
    handle->ReleaseInterface(0); // harmless
    EXPECT_TRUE(this->List().empty());
    ASSERT_EQ(before.size(), 1u);
    EXPECT_EQ(before[0]->ProductId(), kVelmA100) << "the old reference itself stays usable";
    UsbOpenError cause = UsbOpenError::None;
    EXPECT_EQ(this->side_.Backend().Open(*before[0], &cause), nullptr);
    EXPECT_EQ(cause, UsbOpenError::Gone);
    EXPECT_EQ(ProbeDevice(this->side_.Backend(), *before[0]), UsbOpenError::Gone);
    EXPECT_TRUE(notices.WaitFor(1));
    this->side_.Backend().RemoveChangeListener(id);
}

// A board that leaves the bus in the middle of a job: the job's log names it
// the same way over either backend, right under the failing step's message.
TYPED_TEST_P(BusContractTest, ABoardLeavingMidJobIsNamedAlike)
{
    this->side_.Add(kVelmA100);
    this->side_.LeaveAfterWrites(0, 2);
    ProgrammingContext context;
    context.SelectTargetProfile(kVelmA100);
    context.imageOffset = 0;
    context.imageSize = 0x400;
    context.segments.Add(0, 0x400);
    std::fill_n(context.imageBuffer->begin(), 0x400, std::uint8_t{0x5A});
    context.jobKind = Operation::TargetDownload;
    QuietPlatform platform;
    JobRunner runner(context, platform, this->side_.Backend());

    EXPECT_EQ(runner.RunJob(), rc::WriteFailed);
    const auto message = std::find(platform.log.begin(), platform.log.end(), std::string(ResultMessage(rc::WriteFailed)));
    ASSERT_NE(message, platform.log.end()) << ::testing::PrintToString(platform.log);
    const std::vector<std::string> tail(message, platform.log.end() - 1);
    EXPECT_EQ(tail, (std::vector<std::string>{std::string(ResultMessage(rc::WriteFailed)), "The board left the bus.",
                                              "Error: TargetDownload failed."}));
    EXPECT_EQ(runner.LastFault(), DeviceFault::LeftTheBus);
}

TYPED_TEST_P(BusContractTest, AnInterfaceHeldByAnotherHandleIsBusy)
{
    this->side_.Add(kVelmA100);
    const UsbDeviceList list = this->List();
    ASSERT_EQ(list.size(), 1u);
    UsbOpenError cause = UsbOpenError::Other;
    auto first = this->side_.Backend().Open(*list[0], &cause);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(cause, UsbOpenError::None);
    auto second = this->side_.Backend().Open(*list[0]);
    ASSERT_NE(second, nullptr);

    EXPECT_EQ(ProbeDevice(this->side_.Backend(), *list[0]), UsbOpenError::None);
    ASSERT_EQ(first->ClaimInterface(0), 0);
    EXPECT_EQ(second->ClaimInterface(0), kUsbClaimBusy);
    EXPECT_EQ(ProbeDevice(this->side_.Backend(), *list[0]), UsbOpenError::Busy);
    // Let go as a job does at its end. (Only closing would do on a real
    // kernel too, but the emulation learns of a closed file a moment later.)
    first->ReleaseInterface(0);
    first.reset();
    EXPECT_EQ(second->ClaimInterface(0), 0);
}

TYPED_TEST_P(BusContractTest, PortPathsNameBusAndPortAndStayPut)
{
    this->side_.Add(kVelmA100);
    this->side_.Add(kVelmB200);
    std::vector<std::string> ports;
    for (const auto& device : this->List())
        ports.push_back(device->PortPath());
    ASSERT_EQ(ports.size(), 2u);
    for (const std::string& port : ports)
    {
        const std::string_view prefix = TypeParam::kPortPrefix;
        EXPECT_TRUE(port.size() > prefix.size() && port.rfind(prefix, 0) == 0 &&
                    port.find_first_not_of("0123456789", prefix.size()) == std::string::npos)
            << port;
    }
    EXPECT_NE(ports[0], ports[1]);
    std::vector<std::string> again;
    for (const auto& device : this->List())
        again.push_back(device->PortPath());
    EXPECT_EQ(again, ports);
}

TYPED_TEST_P(BusContractTest, ReferencesAndHandlesOutliveTheBackend)
{
    this->side_.Add(kVelmB200);
    const UsbDeviceList list = this->List();
    ASSERT_EQ(list.size(), 1u);
    auto handle = this->side_.Backend().Open(*list[0]);
    ASSERT_NE(handle, nullptr);
    ASSERT_EQ(handle->ClaimInterface(0), 0);

    this->side_.DropBackend();
    EXPECT_EQ(list[0]->ProductId(), kVelmB200);
    ExpectResult(this->Send(*handle, Sync()), UsbStatus::Ok, kPacket, "sync without the backend");
}


REGISTER_TYPED_TEST_SUITE_P(BusContractTest, ListsEachDeviceUnderTheBootRomIds, ClaimsInterfaceZeroOnly,
                            SyncIsAnsweredWithOneWholeAckPacket, UnansweredReadTimesOutWithNothingMoved,
                            AnInTooSmallForThePacketStallsWithNothingMoved, BadArgumentsAreErrorsWithNothingMoved,
                            UnplugEndsTheHandleForGoodAndIsNoticed, ABoardLeavingMidJobIsNamedAlike,
                            AnInterfaceHeldByAnotherHandleIsBusy, PortPathsNameBusAndPortAndStayPut,
                            ReferencesAndHandlesOutliveTheBackend);

} // namespace velm::usbtest
