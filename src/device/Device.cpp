/*
 * Gives the device operations defaults that log their name and report rc::Ok without any USB
 * traffic, and holds the USB plumbing beside them. CountDevices stores the IDs that OpenDevice
 * matches, so counting another model also changes what the next open looks for. OpenDevice keeps
 * the handle that BulkTransfer works on until CloseDevice drops it.
 */
#include "device/Device.h"

#include <array>

namespace velm {

Device::Device(UsbBackend& backend) : backend_(backend) {}

Device::~Device() { CloseDevice(); }

void Device::Log(const char* text) const
{
    if (logSink_ != nullptr)
        logSink_(text);
}

ResultCode Device::Init(int, std::uint16_t)
{
    Log("Device::Init");
    return rc::Ok;
}

ResultCode Device::Uninit()
{
    Log("Device::Uninit");
    return rc::Ok;
}

ResultCode Device::WriteMemory(std::uint32_t, const std::uint8_t*, std::uint32_t)
{
    Log("Device::WriteMemory");
    return rc::Ok;
}

ResultCode Device::ReadMemory(std::uint32_t, std::uint8_t*, std::uint32_t)
{
    Log("Device::ReadMemory");
    return rc::Ok;
}

ResultCode Device::ErasePage(const std::uint8_t*, std::uint32_t)
{
    Log("Device::ErasePage");
    return rc::Ok;
}

ResultCode Device::EraseSector(const std::uint8_t*, std::uint32_t)
{
    Log("Device::EraseSector");
    return rc::Ok;
}

ResultCode Device::EraseChip()
{
    Log("Device::EraseChip");
    return rc::Ok;
}

ResultCode Device::Go(std::uint32_t)
{
    Log("Device::Go");
    return rc::Ok;
}

std::uint32_t Device::CountDevices(std::uint16_t vendorId, std::uint16_t productId)
{
    // Stored before the listing, so OpenDevice has them even when the listing fails.
    vendorId_ = vendorId;
    productId_ = productId;
    UsbDeviceList list;
    if (!backend_.GetDeviceList(list))
        return 0;
    std::uint32_t count = 0;
    for (const auto& device : list)
        if (device->VendorId() == vendorId_ && device->ProductId() == productId_)
            ++count;
    return count;
}

ResultCode Device::OpenDevice(int interfaceNumber, int deviceIndex)
{
    CloseDevice(); // never leak a handle that an earlier open left behind
    interfaceNumber_ = interfaceNumber;
    UsbDeviceList list;
    if (backend_.GetDeviceList(list)) {
        int match = 0;
        for (const auto& device : list) {
            if (device->VendorId() != vendorId_ || device->ProductId() != productId_)
                continue;
            // Only matching devices advance the counter: index 1 takes the second match, whatever
            // else is listed between.
            if (match++ == deviceIndex) {
                handle_ = backend_.Open(*device);
                break;
            }
        }
    }
    if (handle_ == nullptr)
        return rc::OpenUsbFailed;
    // Falls back to lower interfaces: a request for 1 tries 1, then 0.
    for (int number = interfaceNumber_; number >= 0; --number)
        if (handle_->ClaimInterface(number) == 0)
            return rc::Ok;
    // The handle stays open; the Uninit that ends every job closes it.
    return rc::OpenUsbFailed;
}

void Device::CloseDevice()
{
    if (handle_ == nullptr)
        return;
    handle_->ReleaseInterface(interfaceNumber_);
    // Comes after the release, which still needs the handle; the null handle then makes a repeated
    // close do nothing.
    handle_.reset();
}

int Device::BulkTransfer(std::uint8_t endpoint, std::uint8_t* buffer, int length, int budgetMs)
{
    if (handle_ == nullptr)
        return 0;
    int transferred = 0;
    // Each try costs a flat 1000 of the budget, and the first always runs. With retry_ set and
    // nothing transferred, 2500 allows three tries, leaving 1500, 500 and -500.
    do {
        transferred = handle_->BulkTransfer(endpoint, buffer, length, kTransferTimeoutMs).transferred;
        budgetMs -= 1000;
    } while (retry_ && transferred == 0 && budgetMs > 0);
    return transferred;
}

} // namespace velm
