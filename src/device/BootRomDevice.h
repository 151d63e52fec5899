// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "device/Device.h"
#include "device/UsbChannel.h"

#include <atomic>
#include <vector>

namespace velm {

class Platform;

// The boot ROM's command protocol over a UsbChannel, with the connect
// sequence: synchronisation, Get, Get ID, a probe read, and Readout Unprotect
// when the user agrees.
class BootRomDevice : public Device {
public:
    static constexpr std::uint8_t kAck = 0x79;
    static constexpr std::uint8_t kNack = 0x1F;
    static constexpr std::uint32_t kProbeAddress = 0x20000800;
    static constexpr const char* kUnprotectQuestion =
        "MCU read protection active, do you want to remove read protection?";

    // An erase is answered only once it is done: the wait grows with the work.
    static constexpr int kSectorEraseBudgetMs = 2000; // per sector (or page) in the call
    static constexpr int kEraseBudgetBaseMs = 1000;
    static constexpr int kMassEraseBudgetMs = 30000;
    static constexpr const char* kStillProtected = "The chip is still read-protected after Readout Unprotect.";

    // `stop`, when given, is polled before every command: once it is set, the
    // next operation sends nothing and returns rc::Stopped, so the boot ROM is
    // never left inside a command.
    BootRomDevice(UsbBackend& backend, Platform& platform, const std::atomic<bool>* stop = nullptr);

    ResultCode Init(int deviceIndex, std::uint16_t productId) override;
    // Init then opens only the board at this USB port path (see UsbChannel::PinPort).
    void PinPort(std::string port) { channel_.PinPort(std::move(port)); }
    UsbOpenError OpenError() const override;
    DeviceFault Fault() const override;
    ResultCode Uninit() override;
    ResultCode WriteMemory(std::uint32_t address, const std::uint8_t* data, std::uint32_t length) override;
    ResultCode ReadMemory(std::uint32_t address, std::uint8_t* buffer, std::uint32_t length) override;
    ResultCode ErasePage(const std::uint8_t* pages, std::uint32_t count) override;
    ResultCode EraseSector(const std::uint8_t* sectors, std::uint32_t count) override;
    ResultCode EraseChip() override;
    ResultCode Go(std::uint32_t address) override;

    bool IsOpen() const { return channel_.IsOpen(); }
    // The boot ROM's replies to Get (count, version, opcodes) and Get ID
    // (count, chip ID) in the last connect, as sent; empty when none came whole.
    const std::vector<std::uint8_t>& GetReply() const { return getReply_; }
    const std::vector<std::uint8_t>& GetIdReply() const { return getIdReply_; }
    // The last connect removed the chip's read protection (and so its flash).
    bool RemovedProtection() const { return protectionRemoved_; }
    // The channel underneath, for tests and benchmarks that open it without
    // the connect sequence.
    UsbChannel& Channel() { return channel_; }

private:
    using Packet = std::uint8_t[UsbChannel::kPacketSize];

    int Receive(std::uint8_t* packet, int budgetMs = UsbChannel::kBudgetMs);
    // Sends `length` bytes of whole packets and awaits their acknowledgement in
    // the same round trip; the first answer may take up to firstBudgetMs.
    bool SendAndWaitAck(const std::uint8_t* packets, int length, int firstBudgetMs = UsbChannel::kBudgetMs);
    bool StopRequested() const { return stop_ != nullptr && stop_->load(); }
    bool SendCommand(std::uint8_t opcode);
    bool SendAddress(std::uint32_t address);
    bool Synchronise();
    // Extended Erase with a parameter block of `length` bytes; its
    // acknowledgement may take up to budgetMs.
    bool ExtendedErase(const std::uint8_t* block, std::uint8_t length, int budgetMs);

    UsbChannel channel_;
    Platform& platform_;
    const std::atomic<bool>* stop_;
    bool protectionKept_ = false;
    bool protectionRemoved_ = false;
    std::vector<std::uint8_t> getReply_;
    std::vector<std::uint8_t> getIdReply_;
};

} // namespace velm
