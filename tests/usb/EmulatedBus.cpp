// SPDX-License-Identifier: Apache-2.0
#include "EmulatedBus.h"

#include <umockdev.h>

#include <linux/ioctl.h>
#include <linux/usbdevice_fs.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <stdexcept>
#include <thread>

#include <sys/stat.h>

namespace velm::usbtest {

namespace {

constexpr std::uint8_t kEndpointOut = 0x02;
constexpr std::uint8_t kEndpointIn = 0x81;
constexpr int kPacketSize = 64;

// libusb reaps in a loop on a descriptor that umockdev always reports ready;
// a short pause before "nothing to reap" keeps it from spinning a core.
constexpr auto kIdleReapPause = std::chrono::microseconds(500);

struct DataUnref {
    void operator()(UMockdevIoctlData* data) const { umockdev_ioctl_data_unref(data); }
};
using DataPtr = std::unique_ptr<UMockdevIoctlData, DataUnref>;

DataPtr Resolve(UMockdevIoctlData* parent, std::size_t offset, std::size_t length)
{
    return DataPtr(umockdev_ioctl_data_resolve(parent, offset, length, nullptr));
}

// Device, configuration, interface 0 (vendor class) and the two bulk
// endpoints, as the kernel exposes them in sysfs.
std::string Descriptors(std::uint16_t productId)
{
    return fmt::format("12010002000000" "40" "ffff" "{:02x}{:02x}" "0001" "000000" "01" // device
                       "090220000101008032"                                            // configuration 1
                       "0904000002ff000000"                                            // interface 0
                       "07050202400000"                                                // bulk OUT 0x02
                       "07058102400000",                                               // bulk IN 0x81
                       productId & 0xFF, productId >> 8);
}

struct ClientUnref {
    void operator()(UMockdevIoctlClient* client) const { g_object_unref(client); }
};

} // namespace

void EmulatedDevice::ClientRef::operator()(UMockdevIoctlClient* client) const { g_object_unref(client); }

struct EmulatedDevice::Urb {
    // The open file that submitted it: only that one may reap or discard it.
    // Held so that its address is not reused by a later file while we keep
    // the URB.
    std::unique_ptr<UMockdevIoctlClient, ClientUnref> owner;
    DataPtr data;           // the client's struct usbdevfs_urb, with its buffer resolved
    DataPtr buffer;
    std::uint8_t endpoint = 0;
    int length = 0;
    int status = 0;         // as the kernel reports it in the reaped URB
    int actual = 0;         // bytes moved so far, packet by packet
};

EmulatedDevice::EmulatedDevice(UMockdevTestbed* testbed, int bus, int address, std::uint16_t productId,
                               Responder& responder)
    : testbed_(testbed), devNode_(fmt::format("/dev/bus/usb/{:03}/{:03}", bus, address)),
      sysPath_(fmt::format("/sys/devices/usb{}/{}-{}", bus, bus, address)), responder_(responder)
{
    handler_ = umockdev_ioctl_base_new();
    g_signal_connect_after(handler_, "handle-ioctl", G_CALLBACK(&EmulatedDevice::OnIoctl), this);
    // The handler must be in place before the device appears: the library may
    // open it as soon as it sees the add event.
    if (!umockdev_testbed_attach_ioctl(testbed_, devNode_.c_str(), handler_, nullptr))
        throw std::runtime_error("cannot attach the ioctl handler to " + devNode_);

    const std::string record = fmt::format("P: /devices/usb{bus}/{bus}-{addr}\n"
                                           "N: bus/usb/{bus:03}/{addr:03}\n"
                                           "E: SUBSYSTEM=usb\n"
                                           "E: DEVTYPE=usb_device\n"
                                           "E: DRIVER=usb\n"
                                           "E: BUSNUM={bus:03}\n"
                                           "E: DEVNUM={addr:03}\n"
                                           "E: DEVNAME={node}\n"
                                           "A: busnum={bus}\\n\n"
                                           "A: devnum={addr}\\n\n"
                                           "A: bConfigurationValue=1\\n\n"
                                           "A: speed=12\\n\n"
                                           "H: descriptors={desc}\n",
                                           fmt::arg("bus", bus), fmt::arg("addr", address),
                                           fmt::arg("node", devNode_), fmt::arg("desc", Descriptors(productId)));
    GError* error = nullptr;
    if (!umockdev_testbed_add_from_string(testbed_, record.c_str(), &error)) {
        std::string message = error != nullptr ? error->message : "unknown error";
        g_clear_error(&error);
        throw std::runtime_error("cannot add " + sysPath_ + ": " + message);
    }
}

EmulatedDevice::~EmulatedDevice()
{
    umockdev_testbed_detach_ioctl(testbed_, devNode_.c_str(), nullptr);
    g_clear_object(&handler_);
}

void EmulatedDevice::Unplug()
{
    {
        std::lock_guard lock(mutex_);
        if (unplugged_)
            return;
        unplugged_ = true;
        // The kernel kills what is in flight, keeping what moved; the URBs stay reapable.
        for (auto& urb : flying_) {
            urb->status = -ESHUTDOWN;
            done_.push_back(std::move(urb));
        }
        flying_.clear();
    }
    umockdev_testbed_uevent(testbed_, sysPath_.c_str(), "remove");
    umockdev_testbed_remove_device(testbed_, sysPath_.c_str());
}

std::vector<WirePacket> EmulatedDevice::Packets() const
{
    std::lock_guard lock(mutex_);
    return packets_;
}

int EmulatedDevice::OutPackets() const
{
    std::lock_guard lock(mutex_);
    return static_cast<int>(std::count_if(packets_.begin(), packets_.end(), [](const WirePacket& p) { return p.out; }));
}

bool EmulatedDevice::InterfaceClaimed() const
{
    std::lock_guard lock(mutex_);
    return claimOwner_ && umockdev_ioctl_client_get_connected(claimOwner_.get());
}

void EmulatedDevice::DenyAccess()
{
    gchar* root = umockdev_testbed_get_root_dir(testbed_); // ours to free
    const std::string node = std::string(root) + devNode_;
    g_free(root);
    if (::chmod(node.c_str(), 0) != 0)
        throw std::runtime_error("cannot change the mode of " + node);
}

int EmulatedDevice::Discards() const
{
    std::lock_guard lock(mutex_);
    return discards_;
}

int EmulatedDevice::InFlight() const
{
    std::lock_guard lock(mutex_);
    return static_cast<int>(flying_.size());
}

int EmulatedDevice::OnIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, void* self)
{
    return static_cast<EmulatedDevice*>(self)->HandleIoctl(client) ? TRUE : FALSE;
}

int EmulatedDevice::UrbStatusOf(UsbStatus status)
{
    switch (status) {
    case UsbStatus::Ok:
        return 0;
    case UsbStatus::NoDevice:
        return -ENODEV;
    case UsbStatus::Timeout:
    case UsbStatus::Error:
        break;
    }
    return -EPIPE;
}

bool EmulatedDevice::HandleIoctl(UMockdevIoctlClient* client)
{
    const unsigned long request = umockdev_ioctl_client_get_request(client);
    UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);

    switch (request) {
    case USBDEVFS_GET_CAPABILITIES: {
        DataPtr caps = Resolve(arg, 0, sizeof(std::uint32_t));
        const std::uint32_t value = USBDEVFS_CAP_BULK_CONTINUATION | USBDEVFS_CAP_NO_PACKET_SIZE_LIM |
                                    USBDEVFS_CAP_REAP_AFTER_DISCONNECT | USBDEVFS_CAP_ZERO_PACKET;
        std::memcpy(caps->data, &value, sizeof value);
        umockdev_ioctl_client_complete(client, 0, 0);
        return true;
    }
    case USBDEVFS_CLAIMINTERFACE:
    case USBDEVFS_RELEASEINTERFACE: {
        DataPtr number = Resolve(arg, 0, sizeof(unsigned int));
        unsigned int interface = 0;
        std::memcpy(&interface, number->data, sizeof interface);
        std::lock_guard lock(mutex_);
        // A claim ends with the file that made it, as the kernel ends it.
        if (claimOwner_ && !umockdev_ioctl_client_get_connected(claimOwner_.get()))
            claimOwner_.reset();
        const bool mine = claimOwner_ && claimOwner_.get() == client;
        if (unplugged_) {
            umockdev_ioctl_client_complete(client, -1, ENODEV);
        } else if (interface != 0) {
            umockdev_ioctl_client_complete(client, -1, request == USBDEVFS_CLAIMINTERFACE ? ENOENT : EINVAL);
        } else if (request == USBDEVFS_CLAIMINTERFACE && claimOwner_ && !mine) {
            umockdev_ioctl_client_complete(client, -1, EBUSY); // another open file holds it
        } else if (request == USBDEVFS_RELEASEINTERFACE && !mine) {
            umockdev_ioctl_client_complete(client, -1, EINVAL); // not claimed by this file
        } else {
            if (request == USBDEVFS_CLAIMINTERFACE)
                claimOwner_.reset(static_cast<UMockdevIoctlClient*>(g_object_ref(client)));
            else
                claimOwner_.reset();
            umockdev_ioctl_client_complete(client, 0, 0);
        }
        return true;
    }
    case USBDEVFS_SUBMITURB:
        Submit(client, arg);
        return true;
    case USBDEVFS_REAPURBNDELAY:
        Reap(client, arg);
        return true;
    case USBDEVFS_DISCARDURB:
        Discard(client, arg);
        return true;
    default:
        return false;
    }
}

void EmulatedDevice::Submit(UMockdevIoctlClient* client, UMockdevIoctlData* arg)
{
    auto urb = std::make_unique<Urb>();
    urb->owner.reset(static_cast<UMockdevIoctlClient*>(g_object_ref(client)));
    urb->data = Resolve(arg, 0, sizeof(usbdevfs_urb));
    const auto* raw = reinterpret_cast<const usbdevfs_urb*>(urb->data->data);
    urb->endpoint = raw->endpoint;
    urb->length = raw->buffer_length;
    const bool bulk = raw->type == USBDEVFS_URB_TYPE_BULK;
    urb->buffer = Resolve(urb->data.get(), offsetof(usbdevfs_urb, buffer), static_cast<std::size_t>(urb->length));

    std::lock_guard lock(mutex_);
    if (unplugged_) {
        umockdev_ioctl_client_complete(client, -1, ENODEV);
        return;
    }
    if (!bulk || (urb->endpoint != kEndpointOut && urb->endpoint != kEndpointIn) || urb->length < 0) {
        umockdev_ioctl_client_complete(client, -1, ENOENT);
        return;
    }
    if (urb->endpoint == kEndpointOut) {
        // The device sees a long transfer as its packets, one after the other.
        UsbStatus status = UsbStatus::Ok;
        do {
            const std::uint8_t* packet = urb->buffer->data + urb->actual;
            const int size = std::min(kPacketSize, urb->length - urb->actual);
            const UsbTransferResult result = responder_.HostOut(packet, size);
            status = result.status;
            if (status != UsbStatus::Ok)
                break;
            packets_.push_back({true, std::vector<std::uint8_t>(packet, packet + size)});
            urb->actual += size;
        } while (urb->actual < urb->length);
        if (status == UsbStatus::Timeout) {
            flying_.push_back(std::move(urb)); // the rest is never taken; the host gives up
        } else {
            urb->status = UrbStatusOf(status);
            done_.push_back(std::move(urb));
        }
    } else {
        flying_.push_back(std::move(urb));
        ForgetClosedFiles();
        AnswerPendingIns();
    }
    umockdev_ioctl_client_complete(client, 0, 0);
}

// Caller holds mutex_. URBs of a file that was closed are gone with it.
void EmulatedDevice::ForgetClosedFiles()
{
    const auto closed = [](const std::unique_ptr<Urb>& urb) {
        return !umockdev_ioctl_client_get_connected(urb->owner.get());
    };
    std::erase_if(flying_, closed);
    std::erase_if(done_, closed);
}

// Caller holds mutex_. Fills IN URBs in the order they were submitted, packet
// by packet, until full or ended by a short packet; one that finds nothing
// queued keeps waiting with what it has, and so does everything behind it.
void EmulatedDevice::AnswerPendingIns()
{
    std::vector<std::uint8_t> packet(kPacketSize);
    for (auto it = flying_.begin(); it != flying_.end();) {
        Urb& urb = **it;
        if (urb.endpoint != kEndpointIn) {
            ++it;
            continue;
        }
        bool ended = urb.actual >= urb.length; // a zero-length read ends at once
        while (!ended) {
            const int room = urb.length - urb.actual;
            const UsbTransferResult result = responder_.HostIn(packet.data(), std::min(room, kPacketSize));
            if (result.status == UsbStatus::Timeout)
                return;
            const int size = std::clamp(result.transferred, 0, room);
            // Into the local copy at once, so that every later write-back to
            // the client carries the answer.
            std::copy_n(packet.begin(), size, urb.buffer->data + urb.actual);
            urb.actual += size;
            if (result.status == UsbStatus::Ok)
                packets_.push_back({false, std::vector<std::uint8_t>(packet.begin(), packet.begin() + size)});
            urb.status = UrbStatusOf(result.status);
            ended = result.status != UsbStatus::Ok || size < kPacketSize || urb.actual == urb.length;
        }
        done_.push_back(std::move(*it));
        it = flying_.erase(it);
    }
}

void EmulatedDevice::Reap(UMockdevIoctlClient* client, UMockdevIoctlData* arg)
{
    std::unique_lock lock(mutex_);
    ForgetClosedFiles();
    AnswerPendingIns();
    auto mine = std::find_if(done_.begin(), done_.end(),
                             [client](const std::unique_ptr<Urb>& urb) { return urb->owner.get() == client; });
    if (mine == done_.end()) {
        // Before the unplug: try again later. After it: as the kernel does.
        const bool gone = unplugged_;
        lock.unlock();
        if (!gone)
            std::this_thread::sleep_for(kIdleReapPause);
        umockdev_ioctl_client_complete(client, -1, gone ? ENODEV : EAGAIN);
        return;
    }
    std::unique_ptr<Urb> urb = std::move(*mine);
    done_.erase(mine);
    auto* raw = reinterpret_cast<usbdevfs_urb*>(urb->data->data);
    raw->status = urb->status;
    raw->actual_length = urb->actual;
    DataPtr slot = Resolve(arg, 0, sizeof(void*));
    umockdev_ioctl_data_set_ptr(slot.get(), 0, urb->data.get());
    umockdev_ioctl_client_complete(client, 0, 0);
}

void EmulatedDevice::Discard(UMockdevIoctlClient* client, UMockdevIoctlData* arg)
{
    gulong address = 0;
    std::memcpy(&address, arg->data, std::min<std::size_t>(sizeof address, static_cast<std::size_t>(arg->data_len)));
    std::lock_guard lock(mutex_);
    auto it = std::find_if(flying_.begin(), flying_.end(),
                           [address, client](const std::unique_ptr<Urb>& urb) {
                               return urb->owner.get() == client && urb->data->client_addr == address;
                           });
    if (it == flying_.end()) {
        umockdev_ioctl_client_complete(client, -1, EINVAL);
        return;
    }
    ++discards_;
    (*it)->status = -ENOENT; // with what moved before it was taken back
    done_.push_back(std::move(*it));
    flying_.erase(it);
    umockdev_ioctl_client_complete(client, 0, 0);
}

EmulatedBus::EmulatedBus() : testbed_(umockdev_testbed_new()) {}

EmulatedBus::~EmulatedBus()
{
    devices_.clear();
    g_clear_object(&testbed_);
}

EmulatedDevice& EmulatedBus::Add(std::uint16_t productId, Responder& responder)
{
    devices_.push_back(std::make_unique<EmulatedDevice>(testbed_, 1, nextAddress_++, productId, responder));
    return *devices_.back();
}

} // namespace velm::usbtest

namespace velm::usbtest {

bool UnderUmockdev() { return umockdev_in_mock_environment() != FALSE; }

} // namespace velm::usbtest
