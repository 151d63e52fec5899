// SPDX-License-Identifier: Apache-2.0
#include "device/BootRomDevice.h"

#include "platform/Platform.h"

#include <chrono>
#include <cstring>

namespace velm {
namespace {

constexpr std::uint8_t kCmdGet = 0x00;
constexpr std::uint8_t kCmdGetId = 0x02;
constexpr std::uint8_t kCmdReadMemory = 0x11;
constexpr std::uint8_t kCmdGo = 0x21;
constexpr std::uint8_t kCmdWriteMemory = 0x31;
constexpr std::uint8_t kCmdExtendedErase = 0x44;
constexpr std::uint8_t kCmdReadoutUnprotect = 0x92;
constexpr std::uint8_t kSyncByte = 0x7F;
constexpr int kMaxAckPackets = 3;
constexpr int kSyncAttempts = 2;
constexpr std::uint32_t kMaxTransferLength = 256; // the length travels as one byte, minus one
constexpr std::uint32_t kMaxEraseEntries = 31;   // the list and its checksum fill one packet
constexpr auto kRestartPause = std::chrono::milliseconds(500);

bool LengthFits(std::uint32_t length) { return length >= 1 && length <= kMaxTransferLength; }

} // namespace

BootRomDevice::BootRomDevice(UsbBackend& backend, Platform& platform, const std::atomic<bool>* stop)
    : channel_(backend), platform_(platform), stop_(stop)
{
}

int BootRomDevice::Receive(std::uint8_t* packet, int budgetMs)
{
    return channel_.Transfer(UsbChannel::kEndpointIn, packet, UsbChannel::kPacketSize, budgetMs);
}

// The first answer comes in the round trip of the packets it answers; the
// rest of the wait is WaitAck's: a NACK or junk does not end it, a short or
// missing packet does.
bool BootRomDevice::SendAndWaitAck(const std::uint8_t* packets, int length, int firstBudgetMs)
{
    Packet answer;
    if (channel_.Exchange(packets, length, answer, UsbChannel::kPacketSize, firstBudgetMs) < UsbChannel::kPacketSize)
        return false;
    return answer[0] == kAck || channel_.WaitAckAfter(kAck, 1, UsbChannel::kBudgetMs);
}

bool BootRomDevice::SendCommand(std::uint8_t opcode)
{
    Packet packet = {};
    packet[0] = opcode;
    packet[1] = static_cast<std::uint8_t>(opcode ^ 0xFF);
    return SendAndWaitAck(packet, UsbChannel::kPacketSize);
}

bool BootRomDevice::SendAddress(std::uint32_t address)
{
    Packet packet = {};
    packet[0] = static_cast<std::uint8_t>(address >> 24);
    packet[1] = static_cast<std::uint8_t>(address >> 16);
    packet[2] = static_cast<std::uint8_t>(address >> 8);
    packet[3] = static_cast<std::uint8_t>(address);
    packet[4] = static_cast<std::uint8_t>(packet[0] ^ packet[1] ^ packet[2] ^ packet[3]);
    return SendAndWaitAck(packet, UsbChannel::kPacketSize);
}

ResultCode BootRomDevice::WriteMemory(std::uint32_t address, const std::uint8_t* data, std::uint32_t length)
{
    if (StopRequested())
        return rc::Stopped;
    if (data == nullptr || !LengthFits(length))
        return rc::WriteFailed;
    if (!SendCommand(kCmdWriteMemory) || !SendAddress(address))
        return rc::WriteFailed;

    // Length, data and checksum packets go as one transfer: the boot ROM
    // answers only the last of them.
    std::uint8_t run[UsbChannel::kPacketSize * (2 + kMaxTransferLength / UsbChannel::kPacketSize)] = {};
    const auto lengthByte = static_cast<std::uint8_t>(length - 1);
    run[0] = lengthByte;

    std::uint8_t checksum = lengthByte;
    for (std::uint32_t i = 0; i < length; ++i)
        checksum ^= data[i];

    const std::uint32_t full = length / UsbChannel::kPacketSize;
    std::memcpy(run + UsbChannel::kPacketSize, data, length);
    run[UsbChannel::kPacketSize * (1 + full) + length % UsbChannel::kPacketSize] = checksum;
    return SendAndWaitAck(run, static_cast<int>(UsbChannel::kPacketSize * (2 + full))) ? rc::Ok : rc::WriteFailed;
}

ResultCode BootRomDevice::ReadMemory(std::uint32_t address, std::uint8_t* buffer, std::uint32_t length)
{
    if (StopRequested())
        return rc::Stopped;
    if (buffer == nullptr || !LengthFits(length))
        return rc::ReadFailed;
    if (!SendCommand(kCmdReadMemory) || !SendAddress(address))
        return rc::ReadFailed;

    Packet packet = {};
    packet[0] = static_cast<std::uint8_t>(length - 1);
    packet[1] = static_cast<std::uint8_t>(packet[0] ^ 0xFF);

    // The boot ROM sends the acknowledgement and then the data, so one IN
    // transfer sized for both takes them in the length packet's round trip.
    // Answers that are not an ACK are looked at as WaitAck would; data they
    // pushed out of that transfer is read after it.
    const std::uint32_t dataPackets = (length + UsbChannel::kPacketSize - 1) / UsbChannel::kPacketSize;
    std::uint8_t run[UsbChannel::kPacketSize * (kMaxAckPackets + kMaxTransferLength / UsbChannel::kPacketSize)];
    const int wanted = static_cast<int>(UsbChannel::kPacketSize * (1 + dataPackets));
    int have = channel_.Exchange(packet, UsbChannel::kPacketSize, run, wanted);
    // A short packet, a timeout or an unplug ended it early: nothing more comes.
    const bool ended = have < wanted;

    int ack = 0;
    for (;; ++ack) {
        if (ack == kMaxAckPackets)
            return rc::ReadFailed;
        if (have < UsbChannel::kPacketSize * (ack + 1)) {
            if (ended || Receive(run + UsbChannel::kPacketSize * ack) < UsbChannel::kPacketSize)
                return rc::ReadFailed;
            have = UsbChannel::kPacketSize * (ack + 1);
        }
        if (run[UsbChannel::kPacketSize * ack] == kAck)
            break;
    }

    const int end = static_cast<int>(UsbChannel::kPacketSize * (ack + 1 + static_cast<int>(dataPackets)));
    if (have < end) {
        if (ended || channel_.Transfer(UsbChannel::kEndpointIn, run + have, end - have) != end - have)
            return rc::ReadFailed;
    }
    std::memcpy(buffer, run + UsbChannel::kPacketSize * (ack + 1), length);
    return rc::Ok;
}

bool BootRomDevice::ExtendedErase(const std::uint8_t* block, std::uint8_t length, int budgetMs)
{
    if (block == nullptr || length < 2)
        return false;
    if (!SendCommand(kCmdExtendedErase))
        return false;

    // Both parameter packets in one transfer: the boot ROM answers only the second.
    std::uint8_t run[2 * UsbChannel::kPacketSize] = {};
    run[0] = block[0];
    run[1] = block[1];

    std::uint8_t checksum = 0;
    for (int i = 0; i < length; ++i)
        checksum ^= block[i];
    std::uint8_t* tail = run + UsbChannel::kPacketSize;
    for (int i = 2; i < length; ++i)
        tail[i - 2] = block[i];
    tail[length - 2] = checksum;
    return SendAndWaitAck(run, 2 * UsbChannel::kPacketSize, budgetMs);
}

namespace {

int EraseBudgetMs(std::uint32_t count)
{
    return static_cast<int>(count) * BootRomDevice::kSectorEraseBudgetMs + BootRomDevice::kEraseBudgetBaseMs;
}

// Builds the parameter block of a sector or page erase; false when the list
// cannot travel in one packet.
bool BuildEraseBlock(std::uint8_t kind, const std::uint8_t* list, std::uint32_t count, std::uint8_t (&block)[64])
{
    if (list == nullptr || count < 1 || count > kMaxEraseEntries)
        return false;
    block[0] = kind;
    block[1] = static_cast<std::uint8_t>(count - 1);
    std::memcpy(block + 2, list, 2 * count);
    return true;
}

} // namespace

ResultCode BootRomDevice::EraseChip()
{
    if (StopRequested())
        return rc::Stopped;
    const std::uint8_t block[2] = {0xFF, 0xFF};
    return ExtendedErase(block, 2, kMassEraseBudgetMs) ? rc::Ok : rc::MassEraseFailed;
}

ResultCode BootRomDevice::EraseSector(const std::uint8_t* sectors, std::uint32_t count)
{
    if (StopRequested())
        return rc::Stopped;
    std::uint8_t block[64] = {};
    if (!BuildEraseBlock(0x20, sectors, count, block))
        return rc::SectorEraseFailed;
    return ExtendedErase(block, static_cast<std::uint8_t>(2 * count + 2), EraseBudgetMs(count)) ? rc::Ok
                                                                                               : rc::SectorEraseFailed;
}

ResultCode BootRomDevice::ErasePage(const std::uint8_t* pages, std::uint32_t count)
{
    if (StopRequested())
        return rc::Stopped;
    std::uint8_t block[64] = {};
    if (!BuildEraseBlock(0x10, pages, count, block))
        return rc::PageEraseFailed;
    return ExtendedErase(block, static_cast<std::uint8_t>(2 * count + 2), EraseBudgetMs(count)) ? rc::Ok
                                                                                               : rc::PageEraseFailed;
}

ResultCode BootRomDevice::Go(std::uint32_t address)
{
    if (StopRequested())
        return rc::Stopped;
    if (!SendCommand(kCmdGo) || !SendAddress(address))
        return rc::RunAppFailed;
    return rc::Ok;
}

bool BootRomDevice::Synchronise()
{
    Packet sync;
    std::memset(sync, kSyncByte, sizeof sync);
    for (int attempt = 0; attempt < kSyncAttempts; ++attempt) {
        Packet reply;
        if (channel_.Exchange(sync, UsbChannel::kPacketSize, reply, UsbChannel::kPacketSize) < UsbChannel::kPacketSize)
            continue;
        // 0x1F comes from a boot ROM that an earlier job already synchronised.
        return reply[0] == kAck || reply[0] == kNack;
    }
    return false;
}

ResultCode BootRomDevice::Init(int deviceIndex, std::uint16_t productId)
{
    protectionKept_ = false;
    protectionRemoved_ = false;
    if (channel_.Count(kBootRomVendorId, productId) == 0)
        return rc::DeviceListFailed;

    // Protection is removed at most once per connect: a chip that stays
    // unreadable must not be mass-erased again and again.
    bool unprotected = false;
    for (;;) {
        if (StopRequested())
            return rc::Stopped;
        if (ResultCode code = channel_.Open(0, deviceIndex); code != rc::Ok)
            return code;
        if (!Synchronise())
            return rc::SyncFailed;

        Packet reply;
        if (StopRequested())
            return rc::Stopped;
        if (!SendCommand(kCmdGet))
            return rc::GetFailed;
        // A job needs neither reply; they are kept for those who ask the chip what it is.
        getReply_.clear();
        if (Receive(reply) == UsbChannel::kPacketSize)
            getReply_.assign(reply, reply + UsbChannel::kPacketSize);
        if (StopRequested())
            return rc::Stopped;
        if (!SendCommand(kCmdGetId))
            return rc::GetIdFailed;
        getIdReply_.clear(); // the enumeration's product ID already names the model
        if (Receive(reply) == UsbChannel::kPacketSize)
            getIdReply_.assign(reply, reply + UsbChannel::kPacketSize);

        std::uint8_t probe[4];
        const ResultCode probed = ReadMemory(kProbeAddress, probe, sizeof probe);
        if (probed == rc::Ok || probed == rc::Stopped)
            return probed;

        // A board that left the bus is not asked about: nothing could remove
        // its protection.
        if (channel_.DeviceLeft())
            return rc::ReadFailed;
        // An unreadable chip is taken to be read-protected.
        if (unprotected) {
            platform_.AppendCauseLog(kStillProtected);
            return rc::ReadoutUnprotectFailed;
        }
        if (!platform_.AskYesNo(kUnprotectQuestion)) {
            protectionKept_ = true;
            return rc::ReadFailed;
        }
        if (StopRequested())
            return rc::Stopped;
        unprotected = true;
        // Two acknowledgements: the command accepted, then the protection removed.
        if (!SendCommand(kCmdReadoutUnprotect) || !channel_.WaitAck(kAck))
            return rc::ReadoutUnprotectFailed;
        protectionRemoved_ = true;

        channel_.Close();
        platform_.Sleep(kRestartPause);
        if (channel_.Count(kBootRomVendorId, productId) == 0)
            return rc::DeviceListFailed;
    }
}

UsbOpenError BootRomDevice::OpenError() const
{
    return channel_.LastOpenError();
}

DeviceFault BootRomDevice::Fault() const
{
    // A board that left may also have failed the probe: leaving is the cause.
    if (channel_.DeviceLeft())
        return DeviceFault::LeftTheBus;
    return protectionKept_ ? DeviceFault::ProtectionKept : DeviceFault::None;
}

ResultCode BootRomDevice::Uninit()
{
    channel_.Close();
    return rc::Ok;
}

} // namespace velm
