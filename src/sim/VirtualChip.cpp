// SPDX-License-Identifier: Apache-2.0
#include "sim/VirtualChip.h"

#include <algorithm>

namespace velm::sim {
namespace {

// Simulates in memory a microcontroller whose boot loader talks to a host in packets of up to 64
// bytes. Out hands each accepted packet to Process, a state machine driven by phase_ that changes
// the memory regions and queues answers; In takes those answers from the queue one per call. Time
// is modelled: now_ moves only while In waits. mutex_ guards the state, the protocol helpers
// expect it to be held already, and listeners are copied under it but called after it is released.
// Restarts and unplugging take the chip off the bus, and each return gets a new enumeration number
// that makes older ones stale.
constexpr std::uint8_t kBootRomVersion = 0x10;
constexpr std::uint32_t kWordSize = 4; // flash and SRAM take whole words only

constexpr int kClaimGone = kUsbClaimGone;
constexpr int kClaimNoInterface = kUsbClaimNoInterface;
constexpr int kClaimBusy = kUsbClaimBusy;

// An ID without a known profile still gives a working object: it keeps the ChipProfile defaults
// and only the ID is filled in, so GetId answers with the requested number.
ChipProfile ProfileFor(std::uint16_t chipId)
{
    if (const ChipProfile* known = FindChipProfile(chipId))
        return *known;
    ChipProfile unknown;
    unknown.chipId = chipId;
    return unknown;
}

// Distinct for every (chip ID, serial) pair: the first eight bytes come from a
// bijective mix of both.
VirtualChip::Uid MakeUid(std::uint16_t chipId, std::uint32_t serial)
{
    // Every step can be undone (adding a constant, xor with a right shift, multiplying by an odd
    // constant), which is what makes the mix bijective on 64 bits.
    auto mix = [](std::uint64_t z) {
        z += 0x9E3779B97F4A7C15ULL;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    };
    // The chip ID takes the bits above 32 and the serial the low 32, so the two cannot overlap and
    // each pair enters the mix as a different number.
    const std::uint64_t a = mix((std::uint64_t{chipId} << 32) | serial);
    const std::uint64_t b = mix(a);
    VirtualChip::Uid uid{};
    for (int i = 0; i < 8; ++i)
        uid[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(a >> (8 * i));
    for (int i = 0; i < 4; ++i)
        uid[static_cast<std::size_t>(8 + i)] = static_cast<std::uint8_t>(b >> (8 * i));
    return uid;
}

// Big-endian: the bytes 08 00 01 00 give 0x08000100. The fifth byte is the XOR of these four, here
// 0x09, and is tested separately by AddressChecksumOk.
std::uint32_t AddressOf(const VirtualChip::Packet& p)
{
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

bool AddressChecksumOk(const VirtualChip::Packet& p)
{
    return static_cast<std::uint8_t>(p[0] ^ p[1] ^ p[2] ^ p[3]) == p[4];
}

// Looks only at the bytes that really arrived, not at the zero padding behind them. The length
// test is needed because all_of is true for an empty range.
bool IsSync(const VirtualChip::Packet& p, int length)
{
    return length > 0 && std::all_of(p.begin(), p.begin() + length, [](std::uint8_t b) { return b == opcode::kSync; });
}

} // namespace

// Flash starts as 0xFF because programming can only clear bits, while SRAM starts as zeros. The
// other members are sized from profile_, so it has to be initialised before them.
VirtualChip::VirtualChip(std::uint16_t chipId, std::uint32_t serial)
    : profile_(ProfileFor(chipId)),
      flash_(profile_.flashSize, 0xFF),
      sram_(profile_.sramSize, 0x00),
      uid_(),
      sizeWord_(),
      options_(profile_.optionDefaults.begin(), profile_.optionDefaults.begin() + profile_.optionSize)
{
    // A zero address in the profile means the chip lacks this area. The vector then stays empty,
    // and FindRegion skips empty regions, so nothing gets mapped at address 0.
    if (profile_.uidAddress != 0) {
        const Uid uid = MakeUid(chipId, serial);
        uid_.assign(uid.begin(), uid.end());
    }
    if (profile_.flashSizeAddress != 0)
        sizeWord_ = {profile_.sizeByte, 0xFF, 0xFF, 0xFF};
    // The regions point at this object's own vectors. Their contents may change, but an entry must
    // not outlive the chip or be taken over by another one.
    regions_ = {
        {RegionKind::Flash, profile_.flashBase, &flash_},
        {RegionKind::Sram, profile_.sramBase, &sram_},
        {RegionKind::Uid, profile_.uidAddress, &uid_},
        {RegionKind::SizeWord, profile_.flashSizeAddress, &sizeWord_},
        {RegionKind::Options, profile_.optionAddress, &options_},
    };
    counters_.enumerations = 1;
}

// ---------------------------------------------------------------- wire

UsbTransferResult VirtualChip::HostOut(const std::uint8_t* data, int length)
{
    return Out(std::nullopt, data, length);
}

UsbTransferResult VirtualChip::HostIn(std::uint8_t* data, int length, std::chrono::milliseconds wait)
{
    return In(std::nullopt, data, length, wait);
}

UsbTransferResult VirtualChip::HostOut(std::uint64_t enumeration, const std::uint8_t* data, int length)
{
    return Out(enumeration, data, length);
}

UsbTransferResult VirtualChip::HostIn(std::uint64_t enumeration, std::uint8_t* data, int length,
                                      std::chrono::milliseconds wait)
{
    return In(enumeration, data, length, wait);
}

// The order of the tests matters: presence comes first, so that the countdown in
// TransferCountsAsGone only counts transfers that reach a present chip, and a due restart beats
// everything that would accept the packet. Without an enumeration, any current presence of the
// chip will do.
UsbTransferResult VirtualChip::Out(std::optional<std::uint64_t> enumeration, const std::uint8_t* data, int length)
{
    if (data == nullptr || length < 0 || length > kPacketSize)
        return {UsbStatus::Error, 0};
    UsbTransferResult result{UsbStatus::Ok, length};
    std::function<void()> notice;
    std::function<void(std::uint64_t)> taken;
    std::uint64_t index = 0;
    {
        std::lock_guard lock(mutex_);
        if (!PresentLocked(enumeration)) {
            result = {UsbStatus::NoDevice, 0};
        } else if (TransferCountsAsGone()) {
            DropOff();
            result = {UsbStatus::NoDevice, 0};
        } else if (restartWhenDrained_) {
            // The restart has happened by the time anything new arrives.
            Restart();
            result = {UsbStatus::NoDevice, 0};
        } else if (length == 0) {
            // An empty packet succeeds without reaching the protocol or the packet counter, though
            // it has already counted for GoneAt.
            result = {UsbStatus::Ok, 0};
        } else if (ackDueAt_ || (!silent_ && answers_.size() >= kAnswerQueueLimit)) {
            result = {UsbStatus::Timeout, 0}; // busy erasing, or its answers are not being read
        } else {
            // Counted even when the chip is silent: the host sees its packet accepted and the
            // listener hears of it, but Process never does.
            index = ++counters_.outPackets;
            taken = outListener_;
            if (!silent_) {
                // Short packets are padded with zeros to 64 bytes. The real length matters only in
                // the command phase; the later phases read the padded packet.
                Packet p{};
                std::copy(data, data + length, p.begin());
                Process(p, length);
            }
        }
        notice = TakeNotice();
    }
    // Both callbacks run after the lock is released, so they may call back into the chip without
    // deadlocking on mutex_.
    if (notice)
        notice();
    if (taken)
        taken(index);
    return result;
}

UsbTransferResult VirtualChip::In(std::optional<std::uint64_t> enumeration, std::uint8_t* data, int length,
                                  std::chrono::milliseconds wait)
{
    wait = std::max(wait, std::chrono::milliseconds{0});
    if (data == nullptr || length <= 0)
        return {UsbStatus::Error, 0};
    UsbTransferResult result{UsbStatus::Timeout, 0};
    std::function<void()> notice;
    {
        std::lock_guard lock(mutex_);
        if (!PresentLocked(enumeration)) {
            result = {UsbStatus::NoDevice, 0};
        } else if (TransferCountsAsGone()) {
            DropOff();
            result = {UsbStatus::NoDevice, 0};
        } else if (silent_) {
            // A silent chip lets the whole wait pass, even if answers from before are still
            // queued; they stay there for when it speaks again.
            AdvanceClockLocked(now_ + wait);
        } else {
            // Answers already queued cost no modelled time; the clock moves only when there is
            // nothing to hand out yet.
            if (answers_.empty())
                PassTimeLocked(wait);
            if (!answers_.empty()) {
                Packet p = answers_.front();
                // With ExtraInAt(3, x, 2), two real packets bring the countdown from 3 to 1, the
                // next two reads get made-up packets starting with x, and then the real answers go
                // on. The countdown rests at 1 until extraLeft_ is used up.
                if (extraCountdown_ == 1) {
                    // Handed out ahead of the real answer, which stays queued.
                    p = Packet{};
                    p[0] = extraFirst_;
                    if (--extraLeft_ <= 0)
                        extraCountdown_ = 0;
                } else {
                    if (extraCountdown_ > 1)
                        --extraCountdown_;
                    answers_.pop_front();
                }
                // This countdown and the one for short packets run on every packet handed out,
                // made-up ones included. Only the first byte is replaced, the rest of the packet
                // stays.
                if (replaceCountdown_ > 0 && --replaceCountdown_ == 0)
                    p[0] = replaceFirst_;
                ++counters_.inPackets;
                int size = kPacketSize;
                if (shortCountdown_ > 0 && --shortCountdown_ == 0)
                    size = shortBytes_;
                if (length < size) {
                    result = {UsbStatus::Error, 0}; // overflow: the packet does not fit and is lost
                } else {
                    std::copy(p.begin(), p.begin() + size, data);
                    result = {UsbStatus::Ok, size};
                }
                // The restart waits for the last answer to be taken; otherwise FreshBoot would
                // clear the queue and the host would never see the final ACK. A packet lost to
                // overflow counts as taken.
                if (restartWhenDrained_ && answers_.empty())
                    Restart();
            }
        }
        notice = TakeNotice();
    }
    if (notice)
        notice();
    return result;
}

// The host waits for an answer: time passes, but only up to the moment a held
// ACK is due, so that the host gets it as soon as the chip would send it.
void VirtualChip::PassTimeLocked(std::chrono::milliseconds wait)
{
    // With now_ at 100 ms and the ACK due at 130, a wait of 50 stops the clock at 130 and delivers
    // the ACK. A wait of 20 moves it to 120 and times out; the ACK stays pending, and a further
    // wait of 10 gets it.
    if (ackDueAt_ && *ackDueAt_ - now_ <= wait) {
        AdvanceClockLocked(*ackDueAt_);
        ackDueAt_.reset();
        Answer(kAck);
    } else {
        AdvanceClockLocked(now_ + wait);
    }
}

void VirtualChip::AdvanceClockLocked(std::chrono::milliseconds to)
{
    now_ = to;
    // clock_ mirrors now_ for ModelledTime, which reads it without the mutex. Relaxed order is
    // enough because no other data is read on the strength of this value.
    clock_.store(to.count(), std::memory_order_relaxed);
}

// The enumeration test is what keeps an old handle dead: after a restart the chip is back on the
// bus, but under a higher number than the handle holds.
bool VirtualChip::PresentLocked(std::optional<std::uint64_t> enumeration) const
{
    return plugged_ && onBus_ && (!enumeration || *enumeration == enumeration_);
}

// Changes state, so it may be called once per transfer at most. Zero means the fault is off and is
// left at zero; a count of 1 makes the very next transfer the one that fails.
bool VirtualChip::TransferCountsAsGone()
{
    return goneCountdown_ > 0 && --goneCountdown_ == 0;
}

// ---------------------------------------------------------------- protocol

void VirtualChip::Process(const Packet& p, int length)
{
    switch (phase_) {
    case Phase::Command:
        OnCommand(p, length);
        break;
    case Phase::ReadAddress:
        // The phase falls back to Command before the packet is judged, here and in the other
        // closing steps, so that any NACK leaves the chip ready for a new command.
        phase_ = Phase::Command;
        // Only the first byte of the range can be tested now; OnReadLength repeats the search once
        // the length is known.
        if (AddressChecksumOk(p) && FindRegion(AddressOf(p), 1) != nullptr) {
            address_ = AddressOf(p);
            phase_ = Phase::ReadLength;
            Answer(kAck);
        } else {
            Answer(kNack);
        }
        break;
    case Phase::ReadLength:
        phase_ = Phase::Command;
        OnReadLength(p);
        break;
    case Phase::WriteAddress: {
        phase_ = Phase::Command;
        const std::uint32_t address = AddressOf(p);
        // Probing one byte tells which region is addressed. Alignment and the start of the option
        // area are settled here, the length and the write protection only in OnWriteFinal.
        const Region* region = AddressChecksumOk(p) ? FindRegion(address, 1) : nullptr;
        bool writable = false;
        if (region != nullptr) {
            switch (region->kind) {
            case RegionKind::Flash:
            case RegionKind::Sram:
                writable = address % kWordSize == 0;
                break;
            case RegionKind::Options:
                writable = address == region->base; // the area is written whole
                break;
            case RegionKind::Uid:
            case RegionKind::SizeWord:
                break;
            }
        }
        if (writable) {
            address_ = AddressOf(p);
            phase_ = Phase::WriteLength;
            Answer(kAck);
        } else {
            Answer(kNack);
        }
        break;
    }
    case Phase::WriteLength:
        // The length byte holds the count less one, so 1 to 256 bytes. Data and checksum follow as
        // one stream: 100 bytes take one full packet and a final one with 36 bytes and the
        // checksum, while 256 take four full packets and a final one with the checksum alone. No
        // answer is sent until that final packet.
        writeLength_ = std::uint32_t{p[0]} + 1;
        dataPacketsLeft_ = writeLength_ / kPacketSize;
        writeData_.clear();
        phase_ = dataPacketsLeft_ > 0 ? Phase::WriteData : Phase::WriteFinal;
        break;
    case Phase::WriteData:
        writeData_.insert(writeData_.end(), p.begin(), p.end());
        if (--dataPacketsLeft_ == 0)
            phase_ = Phase::WriteFinal;
        break;
    case Phase::WriteFinal:
        phase_ = Phase::Command;
        OnWriteFinal(p);
        break;
    case Phase::EraseHead:
        // The head gets no answer of its own. It is kept because the checksum in the tail packet
        // covers it too.
        eraseHead_ = {p[0], p[1]};
        phase_ = Phase::EraseTail;
        break;
    case Phase::EraseTail:
        phase_ = Phase::Command;
        OnEraseTail(p);
        break;
    case Phase::GoAddress: {
        phase_ = Phase::Command;
        const std::uint32_t address = AddressOf(p);
        const Region* region = AddressChecksumOk(p) ? FindRegion(address, 1) : nullptr;
        if (region != nullptr && (region->kind == RegionKind::Flash || region->kind == RegionKind::Sram)) {
            // Nothing is executed: the address is only noted for LastGoAddress, and the chip stays
            // in its boot loader and on the bus.
            lastGo_ = address;
            ++counters_.goes;
            Answer(kAck);
        } else {
            Answer(kNack);
        }
        break;
    }
    }
}

void VirtualChip::OnCommand(const Packet& p, int length)
{
    ++counters_.commandPackets;
    // Counts packets that arrive in the command phase, syncs included. A sync refused here does
    // not synchronise the chip.
    if (nackCountdown_ > 0 && --nackCountdown_ == 0) {
        Answer(kNack);
        return;
    }
    if (IsSync(p, length)) {
        ++counters_.syncs;
        // The first sync gets an ACK, a repeated one a NACK, but the chip stays synchronised
        // either way. The state lasts until FreshBoot or SetSynchronised clears it.
        Answer(synced_ ? kNack : kAck);
        synced_ = true;
        return;
    }
    // A command is an opcode followed by its complement, such as 0x11 and 0xEE. Before the first
    // sync even a well-formed command is refused.
    if (length < 2 || p[1] != static_cast<std::uint8_t>(p[0] ^ 0xFF) || !synced_) {
        Answer(kNack);
        return;
    }
    switch (p[0]) {
    case opcode::kGet: {
        Answer(kAck);
        const std::array<std::uint8_t, 7> opcodes = {
            opcode::kGet,         opcode::kGetId,         opcode::kReadMemory,        opcode::kGo,
            opcode::kWriteMemory, opcode::kExtendedErase, opcode::kReadoutUnprotect,
        };
        Packet reply{};
        // The count covers the seven opcodes only, not the version byte that follows it. The reply
        // is a packet of its own, queued behind the ACK.
        reply[0] = static_cast<std::uint8_t>(opcodes.size());
        reply[1] = kBootRomVersion;
        std::copy(opcodes.begin(), opcodes.end(), reply.begin() + 2);
        Queue(reply);
        break;
    }
    case opcode::kGetId: {
        Answer(kAck);
        Packet reply{};
        reply[0] = 0x01;
        // High byte first: a chip ID of 0x0413 is sent as 04 13.
        reply[1] = static_cast<std::uint8_t>(profile_.chipId >> 8);
        reply[2] = static_cast<std::uint8_t>(profile_.chipId);
        Queue(reply);
        break;
    }
    // A read-protected chip lets nothing in or out of its memory and runs
    // nothing from it; only removing the protection is left.
    case opcode::kReadMemory:
    case opcode::kWriteMemory:
    case opcode::kExtendedErase:
    case opcode::kGo:
        if (ReadProtectedLocked()) {
            Answer(kNack);
            break;
        }
        Answer(kAck);
        phase_ = p[0] == opcode::kReadMemory    ? Phase::ReadAddress
                 : p[0] == opcode::kWriteMemory ? Phase::WriteAddress
                 : p[0] == opcode::kGo          ? Phase::GoAddress
                                                : Phase::EraseHead;
        break;
    case opcode::kReadoutUnprotect:
        // Two ACKs are queued, one for the command and one for its completion, and the restart
        // comes only after both were read. The erase covers write-protected sectors as well, and
        // it takes no modelled time.
        Answer(kAck);
        EraseFlash(0, profile_.flashSize);
        SetProtectionLocked(false);
        ++counters_.unprotects;
        Answer(kAck);
        restartWhenDrained_ = true;
        break;
    default:
        Answer(kNack);
        break;
    }
}

void VirtualChip::OnReadLength(const Packet& p)
{
    // The byte is the count less one. The whole range has to lie within one region, since a read
    // never continues from one into the next.
    const std::size_t length = std::size_t{p[0]} + 1;
    const Region* region = FindRegion(address_, length);
    if (p[1] != static_cast<std::uint8_t>(p[0] ^ 0xFF) || region == nullptr) {
        Answer(kNack);
        return;
    }
    Answer(kAck);
    const std::size_t offset = address_ - region->base;
    // Data always goes out in full 64-byte packets: a read of 100 bytes queues the ACK, one packet
    // of 64 bytes and one of 36 bytes followed by 28 zeros. The host must cut off the padding
    // itself.
    for (std::size_t done = 0; done < length; done += kPacketSize) {
        Packet data{};
        const std::size_t n = std::min<std::size_t>(kPacketSize, length - done);
        std::copy_n(region->bytes->begin() + static_cast<std::ptrdiff_t>(offset + done), n, data.begin());
        Queue(data);
    }
    ++counters_.reads;
}

void VirtualChip::OnWriteFinal(const Packet& p)
{
    // At most 63 bytes are left over, so the checksum behind them always fits into the same
    // packet, at index rest.
    const std::size_t rest = writeLength_ % kPacketSize;
    writeData_.insert(writeData_.end(), p.begin(), p.begin() + static_cast<std::ptrdiff_t>(rest));
    // The checksum starts from the length byte as it was sent. For the data 01 02 03 04 that is
    // 03, and 03^01^02^03^04 gives 07, which must be the byte after the data.
    std::uint8_t checksum = static_cast<std::uint8_t>(writeLength_ - 1);
    for (std::uint8_t b : writeData_)
        checksum ^= b;
    Region* region = FindRegion(address_, writeData_.size());
    if (checksum != p[rest] || region == nullptr) {
        Answer(kNack);
        return;
    }
    const std::size_t offset = address_ - region->base;
    bool allowed = false;
    switch (region->kind) {
    case RegionKind::Flash:
        // The protocol allows any length from 1 to 256, but flash takes whole words only.
        // Protection is looked up by offset into the flash, not by address.
        allowed = writeLength_ % kWordSize == 0 &&
                  !WriteProtectedLocked(static_cast<std::uint32_t>(offset), writeLength_);
        break;
    case RegionKind::Sram:
        allowed = writeLength_ % kWordSize == 0;
        break;
    case RegionKind::Options:
        allowed = offset == 0 && writeLength_ == region->bytes->size();
        break;
    case RegionKind::Uid:
    case RegionKind::SizeWord:
        break;
    }
    if (!allowed) {
        Answer(kNack);
        return;
    }
    auto& bytes = *region->bytes;
    // Reached only after every test has passed, so a refused write changes neither memory nor this
    // counter.
    ++counters_.writes;
    switch (region->kind) {
    case RegionKind::Flash:
        for (std::size_t i = 0; i < writeData_.size(); ++i) {
            std::uint8_t value = writeData_[i];
            // The flip is applied before programming, so it obeys the same rule: over erased
            // flash, 0x0F with flip 0x01 is stored as 0x0E, but a bit that is already 0 cannot be
            // flipped back to 1.
            if (corruptAddress_ && *corruptAddress_ == address_ + i)
                value ^= corruptFlip_;
            bytes[offset + i] &= value; // programming can only clear bits
        }
        FinishWork(programTimePerWord_ * static_cast<std::int64_t>(writeLength_ / kWordSize));
        break;
    case RegionKind::Sram:
        std::copy(writeData_.begin(), writeData_.end(), bytes.begin() + static_cast<std::ptrdiff_t>(offset));
        Answer(kAck);
        break;
    case RegionKind::Options:
        // The new option bytes take effect through a reset, right after the ACK.
        std::copy(writeData_.begin(), writeData_.end(), bytes.begin() + static_cast<std::ptrdiff_t>(offset));
        Answer(kAck);
        restartWhenDrained_ = true;
        break;
    case RegionKind::Uid:
    case RegionKind::SizeWord:
        break;
    }
}

void VirtualChip::OnEraseTail(const Packet& p)
{
    if (eraseHead_[0] == 0xFF && eraseHead_[1] == 0xFF) {
        // A mass erase would wipe protected sectors too, so it is refused
        // while any is protected.
        if (p[0] != 0x00 || AnyWriteProtectionLocked()) {
            Answer(kNack);
            return;
        }
        EraseFlash(0, profile_.flashSize);
        ++counters_.erases;
        FinishErase(massEraseTime_);
        return;
    }
    // An unknown unit code leaves unit at 0, as does a profile with no such unit size, and both
    // are refused below. That also keeps the later division from dividing by zero.
    std::uint32_t unit = 0;
    if (eraseHead_[0] == 0x20)
        unit = profile_.sectorSize;
    else if (eraseHead_[0] == 0x10)
        unit = profile_.pageSize;
    const std::size_t count = std::size_t{eraseHead_[1]} + 1;
    // The list and its checksum must fit the one parameter packet.
    if (unit == 0 || 2 * count + 1 > kPacketSize) {
        Answer(kNack);
        return;
    }
    // For the head 20 00 and the single sector 00 03, the checksum is 20^00^00^03 = 23.
    std::uint8_t checksum = eraseHead_[0] ^ eraseHead_[1];
    for (std::size_t i = 0; i < 2 * count; ++i)
        checksum ^= p[i];
    if (checksum != p[2 * count]) {
        Answer(kNack);
        return;
    }
    const std::uint32_t units = profile_.flashSize / unit;
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint32_t number = (std::uint32_t{p[2 * i]} << 8) | p[2 * i + 1];
        // Checked before any erase, so nothing is half done.
        if (number >= units || WriteProtectedLocked(number * unit, unit)) {
            Answer(kNack);
            return;
        }
    }
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint32_t number = (std::uint32_t{p[2 * i]} << 8) | p[2 * i + 1];
        EraseFlash(number * unit, unit);
    }
    ++counters_.erases;
    // Every listed unit costs the sector time, whether it is a page or a sector, and a number
    // listed twice is charged twice.
    FinishErase(sectorEraseTime_ * static_cast<std::int64_t>(count));
}

// The flash is erased at once; only the ACK waits for the modelled end.
void VirtualChip::FinishErase(std::chrono::milliseconds duration)
{
    // While ackDueAt_ is set, Out answers Timeout. The ACK is released by PassTimeLocked, that is,
    // only when the host reads and waits long enough.
    if (duration <= std::chrono::milliseconds{0})
        Answer(kAck);
    else
        ackDueAt_ = now_ + duration;
}

// Work finer than the clock's millisecond adds up across commands, so that
// many short programs take their whole time.
void VirtualChip::FinishWork(std::chrono::microseconds duration)
{
    // At 50 µs per word, a write of 16 words is 800 µs: the first is acknowledged at once and
    // carries 800 over, the second makes 1600, so its ACK waits 1 ms and 600 are carried on.
    workCarry_ += std::max(duration, std::chrono::microseconds{0});
    const auto whole = std::chrono::duration_cast<std::chrono::milliseconds>(workCarry_);
    workCarry_ -= whole;
    FinishErase(whole);
}

bool VirtualChip::WriteProtectedLocked(std::uint32_t flashOffset, std::uint32_t length) const
{
    // A zero length has to leave here, because the last sector is computed from length - 1. The
    // zero sizes would otherwise be divisors.
    if (length == 0 || profile_.wrpBits == 0 || profile_.wrpSectorsPerBit == 0 || profile_.sectorSize == 0)
        return false;
    const std::uint32_t first = flashOffset / profile_.sectorSize;
    const std::uint32_t last = (flashOffset + length - 1) / profile_.sectorSize;
    for (std::uint32_t sector = first; sector <= last; ++sector) {
        // A cleared bit means protected. With 4096-byte sectors and two sectors per bit, offset
        // 0x5000 is sector 5 and so bit 2, tested with mask 0x04 in the byte at wrpOffset. Sectors
        // beyond the last bit count as unprotected.
        const std::uint32_t bit = sector / profile_.wrpSectorsPerBit;
        if (bit >= profile_.wrpBits)
            continue;
        const std::uint32_t byte = profile_.wrpOffset + bit / 8;
        if (byte < options_.size() && (options_[byte] & (1u << (bit % 8))) == 0)
            return true;
    }
    return false;
}

bool VirtualChip::AnyWriteProtectionLocked() const
{
    return WriteProtectedLocked(0, profile_.flashSize);
}

// ACKs, NACKs and data share one queue, so the host reads them in exactly the order they were
// produced. Any byte other than kAck is counted as a NACK.
void VirtualChip::Answer(std::uint8_t byte)
{
    Packet p{};
    p[0] = byte;
    if (byte == kAck)
        ++counters_.acks;
    else
        ++counters_.nacks;
    Queue(p);
}

void VirtualChip::Queue(const Packet& p)
{
    answers_.push_back(p);
}

VirtualChip::Region* VirtualChip::FindRegion(std::uint32_t address, std::size_t length)
{
    for (auto& r : regions_) {
        const std::uint64_t size = r.bytes->size();
        if (size == 0 || address < r.base)
            continue;
        const std::uint64_t offset = address - r.base;
        // Comparing with the space that is left avoids a sum that could overflow. In a region of
        // 1024 bytes, offset 1000 allows a length of 24 but not 25. Length 0 is accepted if the
        // address itself lies inside.
        if (offset < size && length <= size - offset)
            return &r;
    }
    return nullptr;
}

const VirtualChip::Region* VirtualChip::FindRegion(std::uint32_t address, std::size_t length) const
{
    return const_cast<VirtualChip*>(this)->FindRegion(address, length);
}

void VirtualChip::EraseFlash(std::uint32_t offset, std::uint32_t length)
{
    if (offset >= flash_.size())
        return;
    // Cuts the range at the end of the flash. The early return above keeps this subtraction from
    // wrapping.
    length = std::min<std::uint32_t>(length, static_cast<std::uint32_t>(flash_.size()) - offset);
    std::fill_n(flash_.begin() + offset, length, 0xFF);
}

bool VirtualChip::ReadProtectedLocked() const
{
    // Any value but kRdpLevel0 protects, so writing the first option byte by whatever route
    // switches the protection. A chip without option bytes is never protected.
    return !options_.empty() && options_[0] != kRdpLevel0;
}

void VirtualChip::SetProtectionLocked(bool on)
{
    if (options_.size() < 3)
        return;
    options_[0] = on ? 0x55 : kRdpLevel0;
    // The third byte holds the complement of the first: 0x55 goes with 0xAA.
    options_[2] = static_cast<std::uint8_t>(~options_[0]);
}

// ---------------------------------------------------------------- presence

void VirtualChip::FreshBoot()
{
    // Resets only the session: protocol phase, sync, pending answers, held ACK and interface
    // claim. Memory, counters, clock and fault settings survive a restart.
    phase_ = Phase::Command;
    synced_ = false;
    answers_.clear();
    restartWhenDrained_ = false;
    ackDueAt_.reset();
    writeData_.clear();
    claimOwner_.reset();
}

// The chip leaves the bus but stays plugged, and DeviceListTick brings it back. It only marks the
// change, since the mutex is held; the caller fetches the listener through TakeNotice and calls it
// later.
void VirtualChip::Restart()
{
    FreshBoot();
    onBus_ = false;
    returnPending_ = true;
    returnDelay_ = lateReturn_;
    ++counters_.restarts;
    presenceChanged_ = true;
}

// Unlike Restart, this cancels any pending return, so only Plug brings the chip back.
void VirtualChip::DropOff()
{
    FreshBoot();
    plugged_ = false;
    onBus_ = false;
    returnPending_ = false;
    presenceChanged_ = true;
}

// Must be called under the lock, with the result called outside it. Taking the notice clears the
// mark, so several changes within one locked section are reported once.
std::function<void()> VirtualChip::TakeNotice()
{
    if (!presenceChanged_)
        return {};
    presenceChanged_ = false;
    return presenceListener_;
}

bool VirtualChip::OnBus() const
{
    std::lock_guard lock(mutex_);
    return plugged_ && onBus_;
}

bool VirtualChip::Plugged() const
{
    std::lock_guard lock(mutex_);
    return plugged_;
}

std::uint64_t VirtualChip::Enumeration() const
{
    std::lock_guard lock(mutex_);
    return enumeration_;
}

void VirtualChip::Unplug()
{
    std::function<void()> notice;
    {
        std::lock_guard lock(mutex_);
        if (plugged_)
            DropOff();
        notice = TakeNotice();
    }
    if (notice)
        notice();
}

void VirtualChip::Plug()
{
    std::function<void()> notice;
    {
        std::lock_guard lock(mutex_);
        // Does nothing for a chip that is plugged but still restarting; that one returns through
        // DeviceListTick. A chip that was unplugged is back at once, without waiting for a tick.
        if (!plugged_) {
            FreshBoot();
            plugged_ = true;
            onBus_ = true;
            ++enumeration_;
            ++counters_.enumerations;
            presenceChanged_ = true;
        }
        notice = TakeNotice();
    }
    if (notice)
        notice();
}

bool VirtualChip::DeviceListTick()
{
    std::function<void()> notice;
    bool changed = false;
    {
        std::lock_guard lock(mutex_);
        // If the host never read the last answers, the restart happens here and drops them. The
        // chip is then missing from this listing and can return at the next tick at the earliest.
        if (plugged_ && onBus_ && restartWhenDrained_) {
            Restart();
        } else if (plugged_ && !onBus_ && returnPending_) {
            // With a late return of 2, the first two ticks after the restart only count down and
            // the third brings the chip back.
            if (returnDelay_ > 0) {
                --returnDelay_;
            } else {
                FreshBoot();
                onBus_ = true;
                returnPending_ = false;
                ++enumeration_;
                ++counters_.enumerations;
                presenceChanged_ = true;
            }
        }
        changed = presenceChanged_;
        notice = TakeNotice();
    }
    if (notice)
        notice();
    return changed;
}

void VirtualChip::SetPresenceListener(std::function<void()> listener)
{
    std::lock_guard lock(mutex_);
    presenceListener_ = std::move(listener);
}

// ---------------------------------------------------------------- USB side

void VirtualChip::SetOpenRefusal(UsbOpenError cause)
{
    std::lock_guard lock(mutex_);
    openRefusal_ = cause;
}

void VirtualChip::SetPortPath(std::string path)
{
    std::lock_guard lock(mutex_);
    portPath_ = std::move(path);
}

std::string VirtualChip::PortPath() const
{
    std::lock_guard lock(mutex_);
    return portPath_;
}

void VirtualChip::SetHeldByAnotherProgram(bool value)
{
    std::lock_guard lock(mutex_);
    heldElsewhere_ = value;
}

bool VirtualChip::Present(std::uint64_t enumeration) const
{
    std::lock_guard lock(mutex_);
    return PresentLocked(enumeration);
}

UsbOpenError VirtualChip::OpenRefusal(std::uint64_t enumeration) const
{
    std::lock_guard lock(mutex_);
    // A stale or absent enumeration reports Gone whatever refusal has been set.
    return PresentLocked(enumeration) ? openRefusal_ : UsbOpenError::Gone;
}

int VirtualChip::ClaimInterface(std::uint64_t enumeration, std::uint64_t owner, int number)
{
    std::lock_guard lock(mutex_);
    if (!PresentLocked(enumeration))
        return kClaimGone;
    if (number != 0)
        return kClaimNoInterface;
    // The current owner may claim again and succeeds, unless another program holds the chip, which
    // blocks every handle.
    if (heldElsewhere_ || (claimOwner_ && *claimOwner_ != owner))
        return kClaimBusy;
    claimOwner_ = owner;
    return 0;
}

void VirtualChip::ReleaseInterface(std::uint64_t owner)
{
    std::function<void()> listener;
    {
        std::lock_guard lock(mutex_);
        // An owner that does not hold the claim leaves it alone, but the listener is called all
        // the same.
        if (claimOwner_ == owner)
            claimOwner_.reset();
        listener = releaseListener_;
    }
    if (listener)
        listener();
}

void VirtualChip::SetReleaseListener(std::function<void()> listener)
{
    std::lock_guard lock(mutex_);
    releaseListener_ = std::move(listener);
}

// ---------------------------------------------------------------- state access

std::vector<std::uint8_t> VirtualChip::Peek(std::uint32_t address, std::size_t length) const
{
    std::lock_guard lock(mutex_);
    // Reads memory directly, past the protocol: read protection does not apply, and no counter or
    // clock moves. A range outside a single region gives an empty result.
    const Region* region = FindRegion(address, length);
    if (region == nullptr || length == 0)
        return {};
    const auto begin = region->bytes->begin() + static_cast<std::ptrdiff_t>(address - region->base);
    return {begin, begin + static_cast<std::ptrdiff_t>(length)};
}

bool VirtualChip::Poke(std::uint32_t address, std::span<const std::uint8_t> bytes)
{
    std::lock_guard lock(mutex_);
    // Overwrites bytes as they are, so it can set bits that programming could not and can change
    // the UID or protected sectors. Option bytes written this way take effect at once, without a
    // restart.
    Region* region = FindRegion(address, bytes.size());
    if (region == nullptr)
        return false;
    std::copy(bytes.begin(), bytes.end(), region->bytes->begin() + static_cast<std::ptrdiff_t>(address - region->base));
    return true;
}

std::vector<std::uint8_t> VirtualChip::OptionBytes() const
{
    std::lock_guard lock(mutex_);
    return options_;
}

void VirtualChip::SetOptionBytes(std::span<const std::uint8_t> bytes)
{
    std::lock_guard lock(mutex_);
    // A shorter list replaces only the leading bytes and surplus ones are ignored, so the option
    // area keeps its size.
    std::copy_n(bytes.begin(), std::min(bytes.size(), options_.size()), options_.begin());
}

std::uint8_t VirtualChip::SizeByte() const
{
    std::lock_guard lock(mutex_);
    return sizeWord_.empty() ? 0 : sizeWord_[0];
}

void VirtualChip::SetSizeByte(std::uint8_t value)
{
    std::lock_guard lock(mutex_);
    if (!sizeWord_.empty())
        sizeWord_[0] = value;
}

VirtualChip::Uid VirtualChip::UniqueId() const
{
    std::lock_guard lock(mutex_);
    Uid uid{};
    std::copy(uid_.begin(), uid_.end(), uid.begin());
    return uid;
}

void VirtualChip::SetUniqueId(const Uid& uid)
{
    std::lock_guard lock(mutex_);
    // A chip without a UID must keep the vector empty, or FindRegion would start to map it at
    // address 0.
    if (!uid_.empty())
        uid_.assign(uid.begin(), uid.end());
}

bool VirtualChip::ReadProtected() const
{
    std::lock_guard lock(mutex_);
    return ReadProtectedLocked();
}

void VirtualChip::SetReadProtected(bool on)
{
    std::lock_guard lock(mutex_);
    SetProtectionLocked(on);
}

bool VirtualChip::Synchronised() const
{
    std::lock_guard lock(mutex_);
    return synced_;
}

void VirtualChip::SetSynchronised(bool value)
{
    std::lock_guard lock(mutex_);
    synced_ = value;
}

std::optional<std::uint32_t> VirtualChip::LastGoAddress() const
{
    std::lock_guard lock(mutex_);
    return lastGo_;
}

ChipCounters VirtualChip::Counters() const
{
    std::lock_guard lock(mutex_);
    return counters_;
}

void VirtualChip::SetOutPacketListener(std::function<void(std::uint64_t index)> listener)
{
    std::lock_guard lock(mutex_);
    outListener_ = std::move(listener);
}

bool VirtualChip::AwaitingCommand() const
{
    std::lock_guard lock(mutex_);
    // Speaks only of the phase: answers may still be queued or an ACK still held.
    return phase_ == Phase::Command;
}

// Read on every transfer of the bus model, so it takes no lock.
std::chrono::milliseconds VirtualChip::ModelledTime() const
{
    return std::chrono::milliseconds(clock_.load(std::memory_order_relaxed));
}

// ---------------------------------------------------------------- faults

void VirtualChip::NackCommandAt(int n)
{
    std::lock_guard lock(mutex_);
    // A count of 1 refuses the next command packet; zero or less switches the fault off.
    nackCountdown_ = std::max(n, 0);
}

void VirtualChip::SetSilent(bool silent)
{
    std::lock_guard lock(mutex_);
    silent_ = silent;
}

void VirtualChip::ShortInAt(int n, int bytes)
{
    std::lock_guard lock(mutex_);
    shortCountdown_ = std::max(n, 0);
    // Zero bytes is allowed: the read then succeeds with a length of 0, and the queued packet is
    // used up.
    shortBytes_ = std::clamp(bytes, 0, kPacketSize);
}

void VirtualChip::GoneAt(int n)
{
    std::lock_guard lock(mutex_);
    goneCountdown_ = std::max(n, 0);
}

void VirtualChip::SetLateReturn(int deviceListCalls)
{
    std::lock_guard lock(mutex_);
    // Copied into returnDelay_ when the chip restarts, so a change made while it is already away
    // affects only the next restart.
    lateReturn_ = std::max(deviceListCalls, 0);
}

void VirtualChip::SetCorruptByte(std::optional<std::uint32_t> address, std::uint8_t flip)
{
    std::lock_guard lock(mutex_);
    corruptAddress_ = address;
    corruptFlip_ = flip;
}

void VirtualChip::SetEraseTime(std::chrono::milliseconds perSector, std::chrono::milliseconds mass)
{
    std::lock_guard lock(mutex_);
    sectorEraseTime_ = std::max(perSector, std::chrono::milliseconds{0});
    massEraseTime_ = std::max(mass, std::chrono::milliseconds{0});
}

void VirtualChip::SetProgramTime(std::chrono::microseconds perWord)
{
    std::lock_guard lock(mutex_);
    programTimePerWord_ = std::max(perWord, std::chrono::microseconds{0});
    // Drops the fraction gathered at the old rate, so that the first write at the new one starts
    // from zero.
    workCarry_ = {};
}

void VirtualChip::ExtraInAt(int n, std::uint8_t first, int count)
{
    std::lock_guard lock(mutex_);
    // A count of zero or less switches the fault off, whatever n is.
    extraCountdown_ = count > 0 ? std::max(n, 0) : 0;
    extraLeft_ = count;
    extraFirst_ = first;
}

void VirtualChip::ReplaceInAt(int n, std::uint8_t first)
{
    std::lock_guard lock(mutex_);
    replaceCountdown_ = std::max(n, 0);
    replaceFirst_ = first;
}

// Stops faults from striking later but undoes nothing that already happened: a held ACK keeps its
// due time and corrupted bytes stay. The open refusal and the hold by another program are separate
// settings and remain.
void VirtualChip::ClearFaults()
{
    std::lock_guard lock(mutex_);
    sectorEraseTime_ = kDefaultSectorEraseTime;
    massEraseTime_ = kDefaultMassEraseTime;
    programTimePerWord_ = {};
    workCarry_ = {};
    nackCountdown_ = 0;
    silent_ = false;
    shortCountdown_ = 0;
    extraCountdown_ = 0;
    replaceCountdown_ = 0;
    goneCountdown_ = 0;
    lateReturn_ = 0;
    corruptAddress_.reset();
}

} // namespace velm::sim
