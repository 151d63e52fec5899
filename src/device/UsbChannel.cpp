// SPDX-License-Identifier: Apache-2.0
#include "device/UsbChannel.h"

namespace velm {
namespace {

constexpr int kMaxAckPackets = 3;

} // namespace

UsbChannel::UsbChannel(UsbBackend& backend) : backend_(backend) {}

UsbChannel::~UsbChannel() { Close(); }

std::uint32_t UsbChannel::Count(std::uint16_t vendorId, std::uint16_t productId)
{
    vendorId_ = vendorId;
    productId_ = productId;
    return CountDevices(backend_, vendorId_, productId_);
}

ResultCode UsbChannel::Open(int interfaceNumber, int deviceIndex)
{
    Close(); // never leak a handle that an earlier open left behind
    left_ = false;
    interfaceNumber_ = interfaceNumber;
    // Counted before, missing now: the board left in between.
    openError_ = UsbOpenError::Gone;
    UsbDeviceList list;
    if (backend_.GetDeviceList(list)) {
        int match = 0;
        for (const auto& device : list) {
            if (device->VendorId() != vendorId_ || device->ProductId() != productId_)
                continue;
            const bool chosen = port_.empty() ? match++ == deviceIndex : device->PortPath() == port_;
            if (chosen) {
                handle_ = backend_.Open(*device, &openError_);
                break;
            }
        }
    }
    if (handle_ == nullptr)
        return rc::OpenUsbFailed;
    for (int number = interfaceNumber_; number >= 0; --number) {
        const int claimed = handle_->ClaimInterface(number);
        if (claimed == 0) {
            openError_ = UsbOpenError::None;
            return rc::Ok;
        }
        // The last try is interface 0, whose cause is the one that counts.
        openError_ = ClaimError(claimed);
    }
    // The handle stays open; the Uninit that ends every job closes it.
    return rc::OpenUsbFailed;
}

void UsbChannel::Close()
{
    if (handle_ == nullptr)
        return;
    handle_->ReleaseInterface(interfaceNumber_);
    handle_.reset();
}

int UsbChannel::Transfer(std::uint8_t endpoint, std::uint8_t* buffer, int length, int budgetMs)
{
    if (handle_ == nullptr)
        return 0;
    int transferred = 0;
    do {
        const UsbTransferResult result = handle_->BulkTransfer(endpoint, buffer, length, kTransferTimeoutMs);
        if (result.status == UsbStatus::NoDevice) {
            left_ = true;
            return result.transferred; // no later try can reach it
        }
        transferred = result.transferred;
        budgetMs -= static_cast<int>(kTransferTimeoutMs);
    } while (transferred == 0 && budgetMs > 0);
    return transferred;
}

bool UsbChannel::WaitAck(std::uint8_t expected, int firstBudgetMs)
{
    return WaitAckAfter(expected, 0, firstBudgetMs);
}

bool UsbChannel::WaitAckAfter(std::uint8_t expected, int misses, int firstBudgetMs)
{
    std::uint8_t packet[kPacketSize];
    for (int miss = misses; miss < kMaxAckPackets; ++miss) {
        if (Transfer(kEndpointIn, packet, kPacketSize, miss == misses ? firstBudgetMs : kBudgetMs) < kPacketSize)
            return false;
        if (packet[0] == expected)
            return true;
    }
    return false;
}

int UsbChannel::Exchange(const std::uint8_t* out, int outLength, std::uint8_t* in, int inLength, int budgetMs)
{
    if (handle_ == nullptr)
        return 0;
    // What became of the OUT shows in the answer, as with a plain send.
    const UsbExchangeResult result =
        handle_->Exchange(kEndpointOut, out, outLength, kEndpointIn, in, inLength, kTransferTimeoutMs);
    if (result.out.status == UsbStatus::NoDevice || result.in.status == UsbStatus::NoDevice)
        left_ = true;
    int received = result.in.transferred;
    budgetMs -= static_cast<int>(kTransferTimeoutMs);
    if (received == 0 && budgetMs > 0 && !left_)
        received = Transfer(kEndpointIn, in, inLength, budgetMs);
    return received;
}

} // namespace velm
