#pragma once

#include "device/UsbBackend.h"
#include "sim/ChipProfile.h"

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

namespace velm::sim {

inline constexpr int kPacketSize = 64;
inline constexpr std::uint8_t kAck = 0x79;
inline constexpr std::uint8_t kNack = 0x1F;
inline constexpr std::uint16_t kBootRomVendorId = 0xFFFF;

// Packets answered at most this deep: with so many answers unread the chip
// stops taking OUT packets (they time out), as a device with a full IN FIFO does.
inline constexpr std::size_t kAnswerQueueLimit = 32;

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
//
// Wire contract (what a host may rely on):
// - Every answer is one 64-byte IN packet: byte 0 is 0x79 (ACK) or 0x1F (NACK),
//   the rest zero unless it carries data.
// - A packet of 0x7F bytes where a command is expected synchronises: ACK the
//   first time after a boot, NACK once synchronised. Commands before that are
//   NACKed. A wrong complement or an unknown opcode is NACKed.
// - Get: ACK, then one reply (command count, version, opcodes).
//   Get ID: ACK, then one reply 01 hi lo (the chip ID, most significant first).
// - Read Memory: command NACKed while read-protected; address packet NACKed on a
//   bad checksum or an unreadable address; length packet (n-1, complement)
//   NACKed on a bad complement or a range that leaves its region, else ACK and
//   ceil(n/64) data packets, zero-padded.
// - Write Memory: command ACK, address ACK (writable address, good checksum),
//   length packet, n/64 data packets and a final packet without answers, then
//   ACK (or NACK on a bad checksum or a range that is not writable). A write into
//   the option-byte area replaces those bytes and restarts the chip instead of
//   answering: it leaves the bus and comes back freshly booted.
// - Extended Erase: ACK, two parameter packets, then ACK once erased. FF FF
//   erases everything; 20 nn erases nn+1 sectors, 10 nn nn+1 pages of 256
//   bytes (numbers two bytes each, most significant first). A bad checksum or
//   a number out of range erases nothing and answers NACK.
// - Go: ACK, address ACK (flash or SRAM), the address is recorded.
// - Readout Unprotect: ACK, mass erase, protection off, ACK; once both answers
//   are read (or at the next OUT packet or device-list tick) the chip restarts.
// - Read protection is on exactly when option byte 0 is not 0xAA.
//
// After a restart of its own the chip is off the bus until a device-list tick
// (DeviceListTick) brings it back; handles of the old enumeration stay dead.
//
// Thread-safe: one mutex guards the chip. The presence listener runs outside it.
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
    // nothing). IN: fills `data` with one packet; {Timeout, 0} at once when
    // nothing is queued; a buffer shorter than the packet gives {Error, 0}
    // (overflow) and the packet is lost. Off the bus: {NoDevice, 0}.
    UsbTransferResult HostOut(const std::uint8_t* data, int length);
    UsbTransferResult HostIn(std::uint8_t* data, int length);
    // The same, bound to one enumeration: NoDevice once the chip re-enumerated.
    UsbTransferResult HostOut(std::uint64_t enumeration, const std::uint8_t* data, int length);
    UsbTransferResult HostIn(std::uint64_t enumeration, std::uint8_t* data, int length);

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
    void SetCannotOpen(bool value);
    void SetHeldByAnotherProgram(bool value);
    bool Present(std::uint64_t enumeration) const; // on the bus in that enumeration
    bool CanOpen(std::uint64_t enumeration) const;
    // 0 when claimed by `owner`; non-zero when gone, not interface 0, or held.
    int ClaimInterface(std::uint64_t enumeration, std::uint64_t owner, int number);
    void ReleaseInterface(std::uint64_t owner);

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
    void GoneAt(int n);               // at the n-th transfer the chip drops off the bus, as if unplugged
    void SetLateReturn(int deviceListCalls); // after a restart, stay away for that many device-list calls
    // Every program of this flash address flips the bits of `flip` in the data.
    void SetCorruptByte(std::optional<std::uint32_t> address, std::uint8_t flip = 0x01);
    void ClearFaults();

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
    UsbTransferResult In(std::optional<std::uint64_t> enumeration, std::uint8_t* data, int length);

    // All below run with mutex_ held.
    bool PresentLocked(std::optional<std::uint64_t> enumeration) const;
    bool TransferCountsAsGone();
    void Process(const Packet& p, int length);
    void OnCommand(const Packet& p, int length);
    void OnReadLength(const Packet& p);
    void OnWriteFinal(const Packet& p);
    void OnEraseTail(const Packet& p);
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

    // Bus presence.
    bool plugged_ = true;
    bool onBus_ = true;
    bool returnPending_ = false;
    int returnDelay_ = 0;
    std::uint64_t enumeration_ = 1;
    bool presenceChanged_ = false;
    std::function<void()> presenceListener_;
    bool cannotOpen_ = false;
    bool heldElsewhere_ = false;
    std::optional<std::uint64_t> claimOwner_;

    // Faults.
    int nackCountdown_ = 0;
    bool silent_ = false;
    int shortCountdown_ = 0;
    int shortBytes_ = 0;
    int goneCountdown_ = 0;
    int lateReturn_ = 0;
    std::optional<std::uint32_t> corruptAddress_;
    std::uint8_t corruptFlip_ = 0x01;
};

} // namespace velm::sim
