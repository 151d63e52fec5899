// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "device/UsbBackend.h"
#include "sim/ChipProfile.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace velm::sim {

inline constexpr int kPacketSize = 64;
inline constexpr std::uint8_t kAck = 0x79;
inline constexpr std::uint8_t kNack = 0x1F;
inline constexpr std::uint16_t kBootRomVendorId = 0xFFFF;

// Packets answered at most this deep: with so many answers unread the chip
// stops taking OUT packets (they time out), as a device with a full IN FIFO does.
inline constexpr std::size_t kAnswerQueueLimit = 32;

// Modelled erase times of a fresh chip: of the order of a real chip's, and
// far inside the 1000 ms that a host waits for one IN packet.
inline constexpr std::chrono::milliseconds kDefaultSectorEraseTime{5};
inline constexpr std::chrono::milliseconds kDefaultMassEraseTime{30};

struct ChipCounters {
    std::uint64_t outPackets = 0;     // OUT packets taken in
    std::uint64_t inPackets = 0;      // IN packets handed out
    std::uint64_t commandPackets = 0; // packets that came where a command was expected, syncs included
    std::uint64_t syncs = 0;
    std::uint64_t acks = 0;
    std::uint64_t nacks = 0;
    std::uint64_t reads = 0;   // Read Memory commands that sent data
    std::uint64_t writes = 0;  // Write Memory commands carried out
    std::uint64_t erases = 0;  // Extended Erase commands carried out
    std::uint64_t goes = 0;
    std::uint64_t unprotects = 0;
    std::uint64_t restarts = 0;     // restarts of its own (Readout Unprotect, option-byte write)
    std::uint64_t enumerations = 0; // times it appeared on the bus, the first included
};

// The boot ROM of one chip at packet level, with real flash behind it: erased
// bytes read 0xFF, programming only clears bits, erase works per sector or page.
// It is as strict as a real chip, so that a host fault fails a test here
// rather than on a board.
//
// Wire contract (what a host may rely on):
// - Every answer is one 64-byte IN packet: byte 0 is 0x79 (ACK) or 0x1F (NACK),
//   the rest zero unless it carries data.
// - A packet of 0x7F bytes where a command is expected synchronises: ACK the
//   first time after a boot, NACK once synchronised. Commands before that are
//   NACKed. A wrong complement or an unknown opcode is NACKed.
// - Get: ACK, then one reply (command count, version, opcodes).
//   Get ID: ACK, then one reply 01 hi lo (the chip ID, most significant first).
// - Read protection is on exactly when option byte 0 is not 0xAA. While it is
//   on, the command packets of Read Memory, Write Memory, Extended Erase and Go
//   are NACKed; sync, Get, Get ID and Readout Unprotect still work.
// - Write protection comes from the option bytes as well: a clear bit in the
//   low half of the model's WRP word protects the sectors that bit guards
//   (ChipProfile). The complement half is not looked at.
// - Read Memory: address packet NACKed on a bad checksum or an unreadable
//   address; length packet (n-1, complement) NACKed on a bad complement or a
//   range that leaves its region, else ACK and ceil(n/64) data packets,
//   zero-padded.
// - Write Memory: command ACK; address packet ACK for a writable address with
//   a good checksum, NACK otherwise, and NACK for a flash or SRAM address that
//   is not a multiple of 4 or an option-byte address other than the area's
//   start. Then the length packet, n/64 data packets and a final packet without
//   answers, then one answer: NACK on a bad checksum, a range that leaves its
//   region, a flash or SRAM length that is not a multiple of 4, an option-byte
//   write that is not the whole area, or a range that touches a write-protected
//   sector; nothing is written then. Else ACK. A write of the option-byte area
//   replaces it, is ACKed, and the chip then restarts to apply it: once that
//   ACK was read (or at the next OUT packet or device-list tick) it leaves the
//   bus and comes back freshly booted.
// - Extended Erase: ACK, two parameter packets, then one answer. FF FF erases
//   everything; 20 nn erases nn+1 sectors, 10 nn nn+1 pages of 256 bytes
//   (numbers two bytes each, most significant first). A bad checksum, a number
//   out of range, or a listed sector or page that is write-protected erases
//   nothing and answers NACK at once; so does a mass erase while any sector
//   is write-protected, since it would wipe protected sectors too.
//   The erase itself takes modelled time (SetEraseTime): per listed sector or
//   page, or once for a mass erase. The bytes change at once, but the ACK is
//   held back until the modelled clock has reached the end of the erase;
//   meanwhile the chip takes no OUT packet (Timeout), as a chip busy with its
//   flash does. Programming flash takes modelled time in the same way
//   (SetProgramTime, per 4-byte word written; none by default).
// - Go: ACK, address ACK (flash or SRAM), the address is recorded.
// - Readout Unprotect: ACK, mass erase, protection off, ACK; once both answers
//   are read (or at the next OUT packet or device-list tick) the chip restarts.
//   Its mass erase takes no modelled time.
//
// Modelled time: the chip keeps a clock of its own that moves only while the
// host waits for an IN packet. An IN call with nothing to hand out advances
// it by the call's whole wait, or only to the moment a held ACK becomes due
// if that comes first, and hands that ACK out: a chip that can answer sooner
// is never slowed. No call sleeps.
//
// After a restart of its own the chip is off the bus until a device-list tick
// (DeviceListTick) brings it back; handles of the old enumeration stay dead.
//
// Thread-safe: one mutex guards the chip. The presence and OUT-packet
// listeners run outside it.
class VirtualChip {
public:
    using Packet = std::array<std::uint8_t, kPacketSize>;
    using Uid = std::array<std::uint8_t, kUidSize>;

    // `serial` only seeds the unique ID, so that chips of one model differ. An
    // unknown chip ID gives a chip that enumerates but maps no memory.
    explicit VirtualChip(std::uint16_t chipId, std::uint32_t serial = 0);
    VirtualChip(const VirtualChip&) = delete;
    VirtualChip& operator=(const VirtualChip&) = delete;

    std::uint16_t ChipId() const { return profile_.chipId; }
    const ChipProfile& Profile() const { return profile_; }

    // ---- Wire: one packet per call, on the current enumeration.
    // OUT: 0..64 bytes (shorter packets read as zero-padded; 0 bytes carry
    // nothing); {Timeout, 0} when not taken (busy erasing, or too many answers
    // unread). IN: fills `data` with one packet. With nothing to hand out it
    // lets up to `wait` of modelled time pass (see above; the default 0 only
    // looks) and then gives {Timeout, 0}; it never sleeps. A buffer shorter than the packet gives
    // {Error, 0} (overflow) and the packet is lost. Off the bus: {NoDevice, 0}.
    UsbTransferResult HostOut(const std::uint8_t* data, int length);
    UsbTransferResult HostIn(std::uint8_t* data, int length, std::chrono::milliseconds wait = {});
    // The same, bound to one enumeration: NoDevice once the chip re-enumerated.
    UsbTransferResult HostOut(std::uint64_t enumeration, const std::uint8_t* data, int length);
    UsbTransferResult HostIn(std::uint64_t enumeration, std::uint8_t* data, int length,
                             std::chrono::milliseconds wait = {});
    // Called outside the chip's lock after each OUT packet the chip took, with
    // the number of OUT packets taken so far, this one included (1 for the
    // first; the same count as Counters().outPackets). Empty: none.
    void SetOutPacketListener(std::function<void(std::uint64_t index)> listener);
    // True between commands: the next OUT packet is read as a command (or a
    // sync). An erase whose ACK is still held counts as done with its packets.
    bool AwaitingCommand() const;
    // The chip's modelled clock, from 0 at construction.
    std::chrono::milliseconds ModelledTime() const;

    // ---- Presence on the bus.
    bool OnBus() const;
    bool Plugged() const;
    std::uint64_t Enumeration() const; // grows each time the chip appears
    void Unplug();                     // leaves the bus until Plug
    void Plug();                       // appears freshly booted
    // What a device-list call does to the chip: a pending restart completes (the
    // chip leaves), or a chip away after a restart comes back once its late-return
    // count is used up. True when its presence changed.
    bool DeviceListTick();
    // Called outside the chip's lock whenever the chip leaves or comes back.
    void SetPresenceListener(std::function<void()> listener);

    // ---- USB-side conditions (used by the bus's handles).
    // Opening the chip fails with that cause (None: it opens). Gone models a
    // board pulled after it was listed; Busy, a program that opened it
    // exclusively (SetHeldByAnotherProgram is the common case: it opens, the
    // claim fails).
    void SetOpenRefusal(UsbOpenError cause);
    void SetCannotOpen(bool value) { SetOpenRefusal(value ? UsbOpenError::Other : UsbOpenError::None); }
    void SetHeldByAnotherProgram(bool value);
    bool Present(std::uint64_t enumeration) const; // on the bus in that enumeration
    // None when a handle on that enumeration may be opened; Gone when the
    // chip is not on the bus in it; else the refusal set.
    UsbOpenError OpenRefusal(std::uint64_t enumeration) const;
    bool CanOpen(std::uint64_t enumeration) const { return OpenRefusal(enumeration) == UsbOpenError::None; }
    // Where the chip sits on the bus ("1-4.2"); empty (the default) lets the
    // bus number it by position. Kept across unplug and plug.
    void SetPortPath(std::string path);
    std::string PortPath() const;
    // 0 when claimed by `owner`; non-zero when gone, not interface 0, or held.
    int ClaimInterface(std::uint64_t enumeration, std::uint64_t owner, int number);
    void ReleaseInterface(std::uint64_t owner);
    // Called outside the chip's lock each time a host lets go of the chip (a
    // claim released, a handle closed): the end of a session, when a chip
    // kept in a file is written back. Empty: none.
    void SetReleaseListener(std::function<void()> listener);

    // ---- Direct state access for tests and tools. Addresses are chip addresses.
    // Bytes of one mapped region (flash, SRAM, UID, size word, option bytes);
    // empty when the range is not inside one region.
    std::vector<std::uint8_t> Peek(std::uint32_t address, std::size_t length) const;
    // Raw store into one mapped region, no flash semantics, no restart.
    bool Poke(std::uint32_t address, std::span<const std::uint8_t> bytes);
    std::vector<std::uint8_t> OptionBytes() const;
    // Copies the first bytes of `bytes` into the option-byte area (at most its size).
    void SetOptionBytes(std::span<const std::uint8_t> bytes);
    std::uint8_t SizeByte() const;
    void SetSizeByte(std::uint8_t value);
    Uid UniqueId() const;
    void SetUniqueId(const Uid& uid);
    bool ReadProtected() const;
    void SetReadProtected(bool on); // writes option byte 0 (and its complement byte 2)
    bool Synchronised() const;
    void SetSynchronised(bool value);
    std::optional<std::uint32_t> LastGoAddress() const;
    ChipCounters Counters() const;

    // ---- Faults. Counts start at the call; n = 0 switches a fault off.
    void NackCommandAt(int n);        // the n-th command packet is answered NACK, not carried out (syncs count)
    void SetSilent(bool silent);      // takes OUT packets and answers nothing
    void ShortInAt(int n, int bytes); // the n-th IN packet carries only `bytes` bytes
    // Before the n-th IN packet the chip hands out `count` more that start with
    // `first` (junk, or a NACK); what it meant to send follows unchanged.
    void ExtraInAt(int n, std::uint8_t first, int count = 1);
    // The n-th IN packet starts with `first` instead; the chip goes on as if it
    // had sent what it meant to.
    void ReplaceInAt(int n, std::uint8_t first);
    void GoneAt(int n);               // at the n-th transfer the chip drops off the bus, as if unplugged
    void SetLateReturn(int deviceListCalls); // after a restart, stay away for that many device-list calls
    // Every program of this flash address flips the bits of `flip` in the data.
    void SetCorruptByte(std::optional<std::uint32_t> address, std::uint8_t flip = 0x01);
    // Modelled duration of each listed sector or page of an erase, and of a
    // mass erase (defaults kDefaultSectorEraseTime, kDefaultMassEraseTime).
    // Zero answers at once; negative counts as zero.
    void SetEraseTime(std::chrono::milliseconds perSector, std::chrono::milliseconds mass);
    // Modelled time to program one 4-byte word of flash; the ACK of a flash
    // write waits for all its words. Zero (the default) answers at once.
    void SetProgramTime(std::chrono::microseconds perWord);
    void ClearFaults(); // erase and program times back to their defaults too

private:
    enum class Phase {
        Command,
        ReadAddress,
        ReadLength,
        WriteAddress,
        WriteLength,
        WriteData,
        WriteFinal,
        EraseHead,
        EraseTail,
        GoAddress,
    };
    enum class RegionKind { Flash, Sram, Uid, SizeWord, Options };
    struct Region {
        RegionKind kind;
        std::uint32_t base;
        std::vector<std::uint8_t>* bytes;
    };

    UsbTransferResult Out(std::optional<std::uint64_t> enumeration, const std::uint8_t* data, int length);
    UsbTransferResult In(std::optional<std::uint64_t> enumeration, std::uint8_t* data, int length,
                         std::chrono::milliseconds wait);

    // All below run with mutex_ held.
    bool PresentLocked(std::optional<std::uint64_t> enumeration) const;
    bool TransferCountsAsGone();
    void PassTimeLocked(std::chrono::milliseconds wait);
    void AdvanceClockLocked(std::chrono::milliseconds to);
    void Process(const Packet& p, int length);
    void OnCommand(const Packet& p, int length);
    void OnReadLength(const Packet& p);
    void OnWriteFinal(const Packet& p);
    void OnEraseTail(const Packet& p);
    void FinishErase(std::chrono::milliseconds duration);
    void FinishWork(std::chrono::microseconds duration);
    bool WriteProtectedLocked(std::uint32_t flashOffset, std::uint32_t length) const;
    bool AnyWriteProtectionLocked() const;
    void Answer(std::uint8_t byte);
    void Queue(const Packet& p);
    Region* FindRegion(std::uint32_t address, std::size_t length);
    const Region* FindRegion(std::uint32_t address, std::size_t length) const;
    void EraseFlash(std::uint32_t offset, std::uint32_t length);
    bool ReadProtectedLocked() const;
    void SetProtectionLocked(bool on);
    void FreshBoot();
    void Restart();   // leaves the bus to come back freshly booted
    void DropOff();   // leaves the bus until plugged again
    std::function<void()> TakeNotice();

    const ChipProfile profile_;
    mutable std::mutex mutex_;

    std::vector<std::uint8_t> flash_;
    std::vector<std::uint8_t> sram_;
    std::vector<std::uint8_t> uid_;
    std::vector<std::uint8_t> sizeWord_;
    std::vector<std::uint8_t> options_;
    std::vector<Region> regions_;

    // Protocol.
    Phase phase_ = Phase::Command;
    bool synced_ = false;
    std::deque<Packet> answers_;
    bool restartWhenDrained_ = false;
    std::uint32_t address_ = 0;
    std::uint32_t writeLength_ = 0;
    std::uint32_t dataPacketsLeft_ = 0;
    std::vector<std::uint8_t> writeData_;
    std::array<std::uint8_t, 2> eraseHead_{};
    std::optional<std::uint32_t> lastGo_;
    ChipCounters counters_;
    std::function<void(std::uint64_t)> outListener_;
    std::function<void()> releaseListener_;

    // Modelled time.
    std::chrono::milliseconds now_{0};
    std::atomic<std::chrono::milliseconds::rep> clock_{0}; // now_, for readers outside the lock
    std::optional<std::chrono::milliseconds> ackDueAt_; // an erase's ACK, held until then
    std::chrono::milliseconds sectorEraseTime_ = kDefaultSectorEraseTime;
    std::chrono::milliseconds massEraseTime_ = kDefaultMassEraseTime;
    std::chrono::microseconds programTimePerWord_{0};
    std::chrono::microseconds workCarry_{0}; // work shorter than the clock's millisecond, kept for the next

    // Bus presence.
    bool plugged_ = true;
    bool onBus_ = true;
    bool returnPending_ = false;
    int returnDelay_ = 0;
    std::uint64_t enumeration_ = 1;
    bool presenceChanged_ = false;
    std::function<void()> presenceListener_;
    UsbOpenError openRefusal_ = UsbOpenError::None;
    std::string portPath_;
    bool heldElsewhere_ = false;
    std::optional<std::uint64_t> claimOwner_;

    // Faults.
    int nackCountdown_ = 0;
    bool silent_ = false;
    int shortCountdown_ = 0;
    int shortBytes_ = 0;
    int extraCountdown_ = 0;
    int extraLeft_ = 0;
    std::uint8_t extraFirst_ = 0;
    int replaceCountdown_ = 0;
    std::uint8_t replaceFirst_ = 0;
    int goneCountdown_ = 0;
    int lateReturn_ = 0;
    std::optional<std::uint32_t> corruptAddress_;
    std::uint8_t corruptFlip_ = 0x01;
};

} // namespace velm::sim
