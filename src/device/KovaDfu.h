#pragma once

#include "device/KovaDevice.h"

#include <atomic>

namespace velm {

class Platform;

// The boot ROM's command protocol over the USB channel of CKovaDevice.
class CKovaDfu : public CKovaDevice {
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
    CKovaDfu(UsbBackend& backend, Platform& platform, const std::atomic<bool>* stop = nullptr);

    ResultCode Init(int deviceIndex, std::uint16_t productId) override;
    ResultCode Uninit() override;
    ResultCode WriteMemory(std::uint32_t address, const std::uint8_t* data, std::uint32_t length) override;
    ResultCode ReadMemory(std::uint32_t address, std::uint8_t* buffer, std::uint32_t length) override;
    ResultCode ErasePage(const std::uint8_t* pages, std::uint32_t count) override;
    ResultCode EraseSector(const std::uint8_t* sectors, std::uint32_t count) override;
    ResultCode EraseChip() override;
    ResultCode Go(std::uint32_t address) override;

    // True when an IN packet starting with `expected` arrived within three
    // packets; the first may take up to firstBudgetMs to come.
    bool WaitAck(std::uint8_t expected, int firstBudgetMs = kBudgetMs);
    // Extended Erase with a parameter block of `length` bytes (taken modulo
    // 256); its acknowledgement may take up to budgetMs.
    bool ExtendedErase(const std::uint8_t* block, std::uint8_t length, int budgetMs = kBudgetMs);

private:
    using Packet = std::uint8_t[kPacketSize];

    int Receive(std::uint8_t* packet, int budgetMs = kBudgetMs);
    // Sends `length` bytes of whole packets and awaits their acknowledgement in
    // the same round trip; the first answer may take up to firstBudgetMs.
    bool SendAndWaitAck(const std::uint8_t* packets, int length, int firstBudgetMs = kBudgetMs);
    // WaitAck once `misses` answers other than `expected` came already.
    bool WaitAckAfter(std::uint8_t expected, int misses, int firstBudgetMs);
    bool StopRequested() const { return stop_ != nullptr && stop_->load(); }
    bool SendCommand(std::uint8_t opcode);
    bool SendAddress(std::uint32_t address);
    bool Synchronise();

    Platform& platform_;
    const std::atomic<bool>* stop_;
};

} // namespace velm
