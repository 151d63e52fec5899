// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace velm {

// Outcome of one bulk transfer. Both backends report the same status for the
// same event, so the layers above never see which one is in use.
enum class UsbStatus {
    Ok,        // the transfer finished; `transferred` may still be short
    Timeout,   // nothing (or only part) moved within the timeout
    NoDevice,  // the device left the bus; every later transfer on this handle says the same
    Error,     // anything else: stall, pipe or I/O error, bad argument
};

struct UsbTransferResult {
    UsbStatus status = UsbStatus::Error;
    int transferred = 0;
};

// Both halves of an OUT+IN exchange, each as its own transfer would report it.
struct UsbExchangeResult {
    UsbTransferResult out;
    UsbTransferResult in;
};

// Why a device could not be opened (or its interface not claimed). Both
// backends give the same cause for the same event.
enum class UsbOpenError {
    None,         // opened (and claimed, where a claim was asked for)
    Gone,         // the device left the bus
    NoPermission, // the system refused access to the device node
    Busy,         // opened, but another program holds interface 0
    NoDriver,     // no driver bound that lets the library in (Windows: WinUSB)
    Other,        // anything else
};

// What ClaimInterface returns besides 0 (libusb's codes, so that the libusb
// backend passes its own through).
inline constexpr int kUsbClaimGone = -4;        // the device left the bus
inline constexpr int kUsbClaimNoInterface = -5; // no such interface
inline constexpr int kUsbClaimBusy = -6;        // another program holds it

// The cause of a failed claim, from ClaimInterface's result.
inline UsbOpenError ClaimError(int claimResult)
{
    switch (claimResult) {
    case 0:
        return UsbOpenError::None;
    case kUsbClaimGone:
        return UsbOpenError::Gone;
    case kUsbClaimBusy:
        return UsbOpenError::Busy;
    default:
        return UsbOpenError::Other;
    }
}

// One device as the bus lists it. A reference stays valid after the device
// left the bus; opening it then fails.
class UsbDeviceRef {
public:
    virtual ~UsbDeviceRef() = default;
    virtual std::uint16_t VendorId() const = 0;
    virtual std::uint16_t ProductId() const = 0;
    // Where the device sits: the bus number, a dash, then the port on each hub
    // from the root down, dot-separated ("1-4.2"). The same board plugged back
    // into the same socket gets the same path again.
    virtual std::string PortPath() const = 0;
};

using UsbDeviceList = std::vector<std::shared_ptr<UsbDeviceRef>>;

// An open device. Destroying the handle closes it (without releasing any
// interface: callers release what they claimed first).
class UsbHandle {
public:
    virtual ~UsbHandle() = default;

    // 0 when claimed; kUsbClaimNoInterface when the interface does not
    // exist, kUsbClaimBusy when another program (or another handle) holds it,
    // kUsbClaimGone when the device is gone; another negative code otherwise.
    virtual int ClaimInterface(int number) = 0;
    // Harmless when not claimed or when the device is gone.
    virtual void ReleaseInterface(int number) = 0;

    // One synchronous bulk transfer on `endpoint` (bit 7 set: IN, fills `data`;
    // clear: OUT, sends `data`). Waits at most `timeoutMs` for the whole
    // transfer. Never throws.
    //
    // A transfer may span several 64-byte packets; it costs one bus round trip
    // however many it carries. OUT sends `length` bytes as whole packets (and a
    // shorter last one when `length` is not a multiple). IN takes packets until
    // `length` bytes arrived or a short packet ended the transfer; `length`
    // should be whole packets, since a packet that does not fit is an overflow
    // (Error). `transferred` counts the bytes that moved, also when the status
    // is not Ok: a timeout or an unplug in the middle leaves the packets before
    // it delivered.
    virtual UsbTransferResult BulkTransfer(std::uint8_t endpoint, std::uint8_t* data, int length,
                                           unsigned timeoutMs) = 0;

    // An OUT transfer and the IN transfer that answers it, submitted together
    // so that the pair costs one bus round trip. The IN is under way before the
    // OUT ends; whatever the device sends after taking the OUT lands in it.
    // Each half follows BulkTransfer's rules and both are bounded by the one
    // `timeoutMs`, counted from the submission. The IN is not cut short when
    // the OUT fails (the answer to earlier packets may still come); a device
    // that left the bus ends both with NoDevice. Returns once both ended; no
    // transfer outlives the call. The default runs the two one after the
    // other (two round trips); backends override it.
    virtual UsbExchangeResult Exchange(std::uint8_t outEndpoint, const std::uint8_t* outData, int outLength,
                                       std::uint8_t inEndpoint, std::uint8_t* inData, int inLength,
                                       unsigned timeoutMs)
    {
        UsbExchangeResult result;
        // Sending never writes to the buffer; the one signature serves both directions.
        result.out = BulkTransfer(outEndpoint, const_cast<std::uint8_t*>(outData), outLength, timeoutMs);
        result.in = BulkTransfer(inEndpoint, inData, inLength, timeoutMs);
        return result;
    }
};

// The bus: what a UsbChannel and the device listing need of USB, and nothing more.
class UsbBackend {
public:
    virtual ~UsbBackend() = default;

    // Fills `out` with the attached devices in the bus's enumeration order.
    // False when the list cannot be obtained (the library failed to start, for
    // example); `out` is then empty.
    virtual bool GetDeviceList(UsbDeviceList& out) = 0;

    // Opens a listed device. Null when it is gone, not permitted, has no
    // usable driver, or cannot be opened for another reason; `cause`, when
    // given, then says which (None after a successful open). A device that
    // another program holds usually opens: its claim fails instead.
    std::unique_ptr<UsbHandle> Open(const UsbDeviceRef& device, UsbOpenError* cause = nullptr)
    {
        UsbOpenError why = UsbOpenError::None;
        std::unique_ptr<UsbHandle> handle = OpenDevice(device, why);
        if (handle == nullptr && why == UsbOpenError::None)
            why = UsbOpenError::Other; // a null handle always has a cause
        else if (handle != nullptr)
            why = UsbOpenError::None;
        if (cause != nullptr)
            *cause = why;
        return handle;
    }

    // Registers a callback that runs when devices arrive or leave. It may run
    // on any thread and must only post a notice: listing or opening from
    // inside it is not allowed. Returns an id for RemoveChangeListener.
    virtual int AddChangeListener(std::function<void()> listener) = 0;
    virtual void RemoveChangeListener(int id) = 0;
    // False when listeners will never be called, so that a caller that must
    // follow the bus polls GetDeviceList instead.
    virtual bool HasChangeNotices() const { return true; }

protected:
    // Open's work: the handle, or null with `cause` set.
    virtual std::unique_ptr<UsbHandle> OpenDevice(const UsbDeviceRef& device, UsbOpenError& cause) = 0;
};

} // namespace velm
