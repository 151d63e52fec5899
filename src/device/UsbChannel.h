// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "device/CountDevices.h"
#include "device/ResultCode.h"
#include "device/UsbBackend.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

namespace velm {

// The USB side of a boot-ROM connection: finds and opens one device, claims
// its interface, moves one packet at a time and waits for an acknowledgement.
// It knows nothing of the commands that travel over it.
class UsbChannel {
public:
    static constexpr std::uint8_t kEndpointOut = 0x02;
    static constexpr std::uint8_t kEndpointIn = 0x81;
    static constexpr int kPacketSize = 64;
    static constexpr unsigned kTransferTimeoutMs = 1000;
    static constexpr int kBudgetMs = 1000;

    explicit UsbChannel(UsbBackend& backend);
    // Closes the device.
    ~UsbChannel();
    UsbChannel(const UsbChannel&) = delete;
    UsbChannel& operator=(const UsbChannel&) = delete;

    // Number of attached devices carrying both IDs; remembers the pair for Open.
    std::uint32_t Count(std::uint16_t vendorId, std::uint16_t productId);
    // Opens the deviceIndex-th device with the remembered IDs and claims
    // interfaceNumber, or the nearest lower one that can be claimed: rc::Ok or
    // rc::OpenUsbFailed. An earlier handle is closed first; a handle whose
    // claim failed stays open until Close.
    ResultCode Open(int interfaceNumber, int deviceIndex);
    // With a port set, Open takes the device with the remembered IDs at that
    // USB port path and ignores the index, so that a board arriving or
    // leaving meanwhile cannot put another board in its place. Empty: by index.
    void PinPort(std::string port) { port_ = std::move(port); }
    // Why the last Open failed (None after a successful one): the backend's
    // cause, Busy when interface 0 is held elsewhere, Gone when the device is
    // no longer in the list.
    UsbOpenError LastOpenError() const { return openError_; }
    // Releases the interface and closes the device; harmless when closed.
    void Close();
    bool IsOpen() const { return handle_ != nullptr; }
    // True once a transfer on the device opened last found it gone from the
    // bus; stays so after Close, until the next Open.
    bool DeviceLeft() const { return left_; }

    // Bytes moved by one bulk transfer of `length` bytes (0 when closed).
    // While nothing moved, the transfer is tried again as long as budget is
    // left, each try costing one transfer timeout: a budget of kBudgetMs is
    // one try, an erase's longer budget waits for its late answer.
    int Transfer(std::uint8_t endpoint, std::uint8_t* buffer, int length, int budgetMs = kBudgetMs);

    // True when a whole IN packet starting with `expected` arrived within
    // three packets; the first may take up to firstBudgetMs. A short or
    // missing packet ends the wait at once.
    bool WaitAck(std::uint8_t expected, int firstBudgetMs = kBudgetMs);
    // WaitAck once `misses` answers other than `expected` came already.
    bool WaitAckAfter(std::uint8_t expected, int misses, int firstBudgetMs);

    // Sends `out` and receives the answer into `in` in one round trip (the IN
    // is submitted with the OUT); returns the bytes the IN moved. While
    // nothing came and budget is left, the IN alone is repeated as Transfer
    // does. 0 when closed.
    int Exchange(const std::uint8_t* out, int outLength, std::uint8_t* in, int inLength, int budgetMs = kBudgetMs);

private:
    UsbBackend& backend_;
    int interfaceNumber_ = 0;
    std::uint16_t vendorId_ = kBootRomVendorId;
    std::uint16_t productId_ = 0;
    std::string port_;
    std::unique_ptr<UsbHandle> handle_;
    UsbOpenError openError_ = UsbOpenError::None;
    bool left_ = false;
};

} // namespace velm
