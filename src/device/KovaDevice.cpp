/*
 * Finds, opens and closes a USB device through the backend and moves bytes over its bulk
 * endpoints; the programming operations here only log their name and report success. CountDevices
 * stores the ID pair that OpenDevice matches against, so it has to run first. OpenDevice fills the
 * handle that both transfer methods use and CloseDevice drops; without a handle they return 0.
 */
#include "device/KovaDevice.h"

#include <array>

namespace velm {

CKovaDevice::CKovaDevice(UsbBackend& backend) : backend_(backend) {}

CKovaDevice::~CKovaDevice() { CloseDevice(); }

void CKovaDevice::Log(const char* text) const
{
    if (logSink_ != nullptr)
        logSink_(text);
}

ResultCode CKovaDevice::Init(int, std::uint16_t)
{
    Log("CKovaDevice::Init");
    return rc::Ok;
}

ResultCode CKovaDevice::Uninit()
{
    Log("CKovaDevice::Uninit");
    return rc::Ok;
}

ResultCode CKovaDevice::WriteMemory(std::uint32_t, const std::uint8_t*, std::uint32_t)
{
    Log("CKovaDevice::WriteMemory");
    return rc::Ok;
}

// Leaves the buffer untouched, so success here does not mean it holds data.
ResultCode CKovaDevice::ReadMemory(std::uint32_t, std::uint8_t*, std::uint32_t)
{
    Log("CKovaDevice::ReadMemory");
    return rc::Ok;
}

ResultCode CKovaDevice::ErasePage(const std::uint8_t*, std::uint32_t)
{
    Log("CKovaDevice::ErasePage");
    return rc::Ok;
}

ResultCode CKovaDevice::EraseSector(const std::uint8_t*, std::uint32_t)
{
    Log("CKovaDevice::EraseSector");
    return rc::Ok;
}

ResultCode CKovaDevice::EraseChip()
{
    Log("CKovaDevice::EraseChip");
    return rc::Ok;
}

ResultCode CKovaDevice::Go(std::uint32_t)
{
    Log("CKovaDevice::Go");
    return rc::Ok;
}

std::uint32_t CKovaDevice::CountDevices(std::uint16_t vendorId, std::uint16_t productId)
{
    // Stored before the bus is listed, so OpenDevice looks for the new pair even when listing
    // fails.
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

ResultCode CKovaDevice::OpenDevice(int interfaceNumber, int deviceIndex)
{
    CloseDevice(); // never leak a handle that an earlier open left behind
    interfaceNumber_ = interfaceNumber;
    UsbDeviceList list;
    if (backend_.GetDeviceList(list)) {
        int match = 0;
        for (const auto& device : list) {
            if (device->VendorId() != vendorId_ || device->ProductId() != productId_)
                continue;
            // Only matching devices are counted: in a list of match, other, match, index 1 picks
            // the third entry. The search ends there even if Open gives null.
            if (match++ == deviceIndex) {
                handle_ = backend_.Open(*device);
                break;
            }
        }
    }
    if (handle_ == nullptr)
        return rc::OpenUsbFailed;
    // Falls back to lower numbers: a request for 1 tries 1, then 0.
    for (int number = interfaceNumber_; number >= 0; --number)
        if (handle_->ClaimInterface(number) == 0)
            return rc::Ok;
    // The handle stays open; the Uninit that ends every job closes it.
    return rc::OpenUsbFailed;
}

void CKovaDevice::CloseDevice()
{
    if (handle_ == nullptr)
        return;
    handle_->ReleaseInterface(interfaceNumber_);
    handle_.reset();
}

int CKovaDevice::BulkTransfer(std::uint8_t endpoint, std::uint8_t* buffer, int length, int budgetMs)
{
    if (handle_ == nullptr)
        return 0;
    int transferred = 0;
    // Each try costs a flat 1000 however long it took: a budget of 2000 allows two tries, and 1000
    // or less still gets one.
    do {
        transferred = handle_->BulkTransfer(endpoint, buffer, length, kTransferTimeoutMs).transferred;
        budgetMs -= 1000;
    } while (retry_ && transferred == 0 && budgetMs > 0);
    return transferred;
}

int CKovaDevice::Exchange(const std::uint8_t* out, int outLength, std::uint8_t* in, int inLength, int budgetMs)
{
    if (handle_ == nullptr)
        return 0;
    // What became of the OUT shows in the answer, as with a plain send.
    int received =
        handle_->Exchange(kEndpointOut, out, outLength, kEndpointIn, in, inLength, kTransferTimeoutMs).in.transferred;
    // The exchange was the first try, so a budget of 3000 leaves up to two more. Those only read,
    // so the device is not sent the same bytes twice.
    budgetMs -= 1000;
    if (retry_ && received == 0 && budgetMs > 0)
        received = BulkTransfer(kEndpointIn, in, inLength, budgetMs);
    return received;
}

} // namespace velm
