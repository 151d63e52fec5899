#pragma once

#include "device/ResultCode.h"
#include "device/UsbBackend.h"

#include <cstdint>
#include <memory>

namespace velm {

// The programming interface every job talks through, and the USB channel to a
// boot ROM. The plain class answers every operation with success and touches
// no device; CKovaDfu speaks the boot ROM's protocol.
class CKovaDevice {
public:
    static constexpr std::uint16_t kBootRomVendorId = 0xFFFF;
    static constexpr std::uint8_t kEndpointOut = 0x02;
    static constexpr std::uint8_t kEndpointIn = 0x81;
    static constexpr int kPacketSize = 64;
    static constexpr unsigned kTransferTimeoutMs = 1000;
    static constexpr int kBudgetMs = 1000;

    using LogSink = void (*)(const char* text);

    explicit CKovaDevice(UsbBackend& backend);
    virtual ~CKovaDevice();
    CKovaDevice(const CKovaDevice&) = delete;
    CKovaDevice& operator=(const CKovaDevice&) = delete;

    virtual ResultCode Init(int deviceIndex, std::uint16_t productId);
    virtual ResultCode Uninit();
    virtual ResultCode WriteMemory(std::uint32_t address, const std::uint8_t* data, std::uint32_t length);
    virtual ResultCode ReadMemory(std::uint32_t address, std::uint8_t* buffer, std::uint32_t length);
    virtual ResultCode ErasePage(const std::uint8_t* pages, std::uint32_t count);
    virtual ResultCode EraseSector(const std::uint8_t* sectors, std::uint32_t count);
    virtual ResultCode EraseChip();
    virtual ResultCode Go(std::uint32_t address);

    // Number of attached devices carrying both IDs; remembers the pair for OpenDevice.
    std::uint32_t CountDevices(std::uint16_t vendorId, std::uint16_t productId);
    // Opens the deviceIndex-th matching device and claims an interface: 0 or 41.
    ResultCode OpenDevice(int interfaceNumber, int deviceIndex);
    // Releases the interface and closes the device; harmless when closed.
    void CloseDevice();
    // Bytes moved by one transfer (repeated while nothing moved and budget is left).
    int BulkTransfer(std::uint8_t endpoint, std::uint8_t* buffer, int length, int budgetMs);
    // Sends `out` and receives the answer into `in` in one round trip (the IN
    // is submitted with the OUT); returns the bytes the IN moved. While nothing
    // came and budget is left, the IN alone is repeated as BulkTransfer does.
    int Exchange(const std::uint8_t* out, int outLength, std::uint8_t* in, int inLength, int budgetMs);

    bool IsOpen() const { return handle_ != nullptr; }
    void SetLogSink(LogSink sink) { logSink_ = sink; }

protected:
    void Log(const char* text) const;

    UsbBackend& backend_;

private:
    bool retry_ = true;
    LogSink logSink_ = nullptr;
    int interfaceNumber_ = 0;
    std::uint16_t vendorId_ = kBootRomVendorId;
    std::uint16_t productId_ = 0;
    std::unique_ptr<UsbHandle> handle_;
};

} // namespace velm
