// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "device/ResultCode.h"
#include "device/UsbBackend.h"

#include <cstdint>

namespace velm {

// What a device knows of why an operation failed beyond its result code.
enum class DeviceFault {
    None,
    ProtectionKept, // the chip is read-protected and the user chose not to remove it
    LeftTheBus,     // the board dropped off the bus while it was in use
};

// What a job asks of the chip: the boot ROM's eight operations. Every call
// returns rc::Ok or the failing operation's code; none throws.
// BootRomDevice speaks the protocol over USB; tests script their own.
class Device {
public:
    Device() = default;
    virtual ~Device() = default;
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    // Connects to the deviceIndex-th attached device of that product ID.
    virtual ResultCode Init(int deviceIndex, std::uint16_t productId) = 0;
    // Why the last Init ended in rc::OpenUsbFailed; None otherwise, and for a
    // device that is not reached over USB.
    virtual UsbOpenError OpenError() const { return UsbOpenError::None; }
    // Why the last failure happened, when the device can tell; None otherwise.
    virtual DeviceFault Fault() const { return DeviceFault::None; }
    // Releases the device; harmless when not connected.
    virtual ResultCode Uninit() = 0;
    virtual ResultCode WriteMemory(std::uint32_t address, const std::uint8_t* data, std::uint32_t length) = 0;
    virtual ResultCode ReadMemory(std::uint32_t address, std::uint8_t* buffer, std::uint32_t length) = 0;
    // `pages` and `sectors` hold `count` numbers of two bytes each, high byte first.
    virtual ResultCode ErasePage(const std::uint8_t* pages, std::uint32_t count) = 0;
    virtual ResultCode EraseSector(const std::uint8_t* sectors, std::uint32_t count) = 0;
    virtual ResultCode EraseChip() = 0;
    virtual ResultCode Go(std::uint32_t address) = 0;
};

} // namespace velm
