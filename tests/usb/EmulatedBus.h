// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "device/UsbBackend.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

typedef struct _UMockdevTestbed UMockdevTestbed;
typedef struct _UMockdevIoctlBase UMockdevIoctlBase;
typedef struct _UMockdevIoctlClient UMockdevIoctlClient;
typedef struct _UMockdevIoctlData UMockdevIoctlData;

namespace velm::usbtest {

// What sits behind an emulated device's endpoints: one packet per call, in the
// virtual chip's terms. HostIn answers {Timeout, 0} at once when it has nothing.
class Responder {
public:
    virtual ~Responder() = default;
    virtual UsbTransferResult HostOut(const std::uint8_t* data, int length) = 0;
    virtual UsbTransferResult HostIn(std::uint8_t* data, int length) = 0;
};

// Adapts anything with the chip's two wire calls. The chip's modelled clock
// follows the real time between IN polls, so that an erase's ACK comes when
// the chip models it while libusb waits for the transfer.
template <typename Chip>
class ChipResponder final : public Responder {
public:
    explicit ChipResponder(Chip& chip) : chip_(chip) {}
    UsbTransferResult HostOut(const std::uint8_t* data, int length) override { return chip_.HostOut(data, length); }
    UsbTransferResult HostIn(std::uint8_t* data, int length) override
    {
        const auto now = std::chrono::steady_clock::now();
        const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(now - lastPoll_);
        lastPoll_ = now;
        return chip_.HostIn(data, length, waited);
    }

private:
    Chip& chip_;
    std::chrono::steady_clock::time_point lastPoll_ = std::chrono::steady_clock::now();
};

struct WirePacket {
    bool out = false; // host to device
    std::vector<std::uint8_t> bytes;
};

// One boot-ROM device in the testbed: its usbfs node answered by an ioctl
// handler on umockdev's thread, with `responder` behind the bulk endpoints.
class EmulatedDevice {
public:
    EmulatedDevice(UMockdevTestbed* testbed, int bus, int address, std::uint16_t productId, Responder& responder);
    ~EmulatedDevice();
    EmulatedDevice(const EmulatedDevice&) = delete;
    EmulatedDevice& operator=(const EmulatedDevice&) = delete;

    // Leaves the bus: a remove uevent, then the sysfs entry goes. In-flight
    // transfers end as the kernel ends them; every later request gets ENODEV.
    void Unplug();

    std::vector<WirePacket> Packets() const;
    int OutPackets() const;
    bool InterfaceClaimed() const; // by a file that is still open
    // Makes the device node unreadable and unwritable (mode 000), as a node
    // without the udev rule is for a normal user.
    void DenyAccess();
    int Discards() const;
    int InFlight() const; // submitted and not yet finished
    const std::string& SysPath() const { return sysPath_; }

private:
    struct Urb;

    static int OnIoctl(UMockdevIoctlBase* handler, UMockdevIoctlClient* client, void* self);
    bool HandleIoctl(UMockdevIoctlClient* client);
    void Submit(UMockdevIoctlClient* client, UMockdevIoctlData* arg);
    void Reap(UMockdevIoctlClient* client, UMockdevIoctlData* arg);
    void Discard(UMockdevIoctlClient* client, UMockdevIoctlData* arg);
    void ForgetClosedFiles();
    void AnswerPendingIns();
    static int UrbStatusOf(UsbStatus status);

    UMockdevTestbed* testbed_;
    UMockdevIoctlBase* handler_ = nullptr;
    std::string devNode_;
    std::string sysPath_;
    Responder& responder_;

    mutable std::mutex mutex_;
    std::vector<std::unique_ptr<Urb>> flying_; // submitted, in order
    std::vector<std::unique_ptr<Urb>> done_;   // finished, waiting to be reaped
    std::vector<WirePacket> packets_;
    bool unplugged_ = false;
    struct ClientRef {
        void operator()(UMockdevIoctlClient* client) const;
    };
    std::unique_ptr<UMockdevIoctlClient, ClientRef> claimOwner_; // the open file that holds interface 0
    int discards_ = 0;
};

// A umockdev testbed with boot-ROM devices on bus 1. Create it before the
// libusb backend (the library reads the testbed's /sys when it starts) and
// destroy it after.
class EmulatedBus {
public:
    EmulatedBus();
    ~EmulatedBus();
    EmulatedBus(const EmulatedBus&) = delete;
    EmulatedBus& operator=(const EmulatedBus&) = delete;

    EmulatedDevice& Add(std::uint16_t productId, Responder& responder);

private:
    UMockdevTestbed* testbed_;
    std::vector<std::unique_ptr<EmulatedDevice>> devices_;
    int nextAddress_ = 2;
};

// True inside umockdev-wrapper, where /sys and /dev are the testbed's.
bool UnderUmockdev();

} // namespace velm::usbtest
