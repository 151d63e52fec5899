// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "sim/VirtualChip.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <vector>

namespace velm::test {

using Packet = std::array<std::uint8_t, 64>;

// Pads the given bytes with zeros to a full packet. The copy does not check its length, so pass at
// most 64 bytes.
inline Packet Bytes(std::initializer_list<std::uint8_t> leading)
{
    Packet p{};
    std::copy(leading.begin(), leading.end(), p.begin());
    return p;
}

inline Packet SyncPacket()
{
    Packet p;
    p.fill(0x7F);
    return p;
}

// The opcode is followed by its complement, so the two XOR to 0xFF: 0x44 goes out as 0x44, 0xBB.
inline Packet Cmd(std::uint8_t opcode)
{
    return Bytes({opcode, static_cast<std::uint8_t>(opcode ^ 0xFF)});
}

// Most significant byte first, then the XOR of the four: 0x08000100 becomes 08 00 01 00 09.
inline Packet Addr(std::uint32_t a)
{
    const auto b0 = static_cast<std::uint8_t>(a >> 24), b1 = static_cast<std::uint8_t>(a >> 16),
               b2 = static_cast<std::uint8_t>(a >> 8), b3 = static_cast<std::uint8_t>(a);
    return Bytes({b0, b1, b2, b3, static_cast<std::uint8_t>(b0 ^ b1 ^ b2 ^ b3)});
}

// Talks to a chip packet by packet, as a strict host would: every step must be
// answered as the protocol says. Answers are the first byte of the next IN
// packet, or -1 when none came (timeout, short packet, gone).
struct ChipWire {
    // Not owned, so the chip must outlive the wire. Tests brace-initialise this struct as {chip,
    // wait}, which fixes the order of these two members.
    sim::VirtualChip& chip;
    // How long each IN read waits in the chip's modelled time, as a host does.
    std::chrono::milliseconds wait{1000};

    // Ok means only that the chip took the packet; whether it accepted the contents is in the
    // answer, which has to be read separately.
    UsbStatus Send(const Packet& p) { return chip.HostOut(p.data(), 64).status; }

    // Anything but a full 64-byte packet counts as none. A test that must tell a timeout from a
    // short packet or a missing device calls the chip's HostIn itself.
    std::optional<Packet> Recv()
    {
        Packet p{};
        const auto r = chip.HostIn(p.data(), 64, wait);
        if (r.status != UsbStatus::Ok || r.transferred != 64)
            return std::nullopt;
        return p;
    }

    // An answer byte of 0x00 stays distinct from -1. The next queued packet is taken whatever it
    // is, so unread reply data would pass for an answer.
    int Answer()
    {
        const auto p = Recv();
        return p ? (*p)[0] : -1;
    }

    int Sync()
    {
        Send(SyncPacket());
        return Answer();
    }

    int Command(std::uint8_t opcode)
    {
        Send(Cmd(opcode));
        return Answer();
    }

    // Opcode, address and length must each be ACKed before the next goes out. The length is sent
    // minus one in a byte, so it must be 1 to 256. For 100 bytes that is 0x63 with complement
    // 0x9C, then two data packets, of which the second gives 36 bytes.
    std::optional<std::vector<std::uint8_t>> Read(std::uint32_t address, std::size_t length)
    {
        if (Command(0x11) != sim::kAck)
            return std::nullopt;
        Send(Addr(address));
        if (Answer() != sim::kAck)
            return std::nullopt;
        const auto n = static_cast<std::uint8_t>(length - 1);
        Send(Bytes({n, static_cast<std::uint8_t>(n ^ 0xFF)}));
        if (Answer() != sim::kAck)
            return std::nullopt;
        std::vector<std::uint8_t> data;
        for (std::size_t done = 0; done < length; done += 64) {
            const auto p = Recv();
            if (!p)
                return std::nullopt;
            // Data packets are always full size, so the padding after the last wanted byte is cut
            // off here.
            data.insert(data.end(), p->begin(), p->begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(64, length - done)));
        }
        return data;
    }

    // The answer to the final packet; `checksumFlip` spoils the checksum.
    int Write(std::uint32_t address, const std::vector<std::uint8_t>& data, std::uint8_t checksumFlip = 0)
    {
        if (Command(0x31) != sim::kAck)
            return -1;
        Send(Addr(address));
        if (Answer() != sim::kAck)
            return -1;
        // This value is both the length byte and the start of the checksum, so data must hold 1 to
        // 256 bytes. For 11 22 33 44 it starts at 3 and ends as 0x47.
        auto checksum = static_cast<std::uint8_t>(data.size() - 1);
        Send(Bytes({checksum}));
        for (std::uint8_t b : data)
            checksum ^= b;
        std::size_t done = 0;
        // Sends only whole packets and reads no answer in between. Fewer than 64 bytes remain
        // afterwards, so the checksum always fits in the last packet; 256 bytes make four full
        // packets and a fifth with the checksum alone.
        for (; data.size() - done >= 64; done += 64) {
            Packet p{};
            std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(done), 64, p.begin());
            Send(p);
        }
        Packet last{};
        std::copy(data.begin() + static_cast<std::ptrdiff_t>(done), data.end(), last.begin());
        last[data.size() - done] = checksum ^ checksumFlip;
        Send(last);
        return Answer();
    }

    // Extended Erase of a parameter block; the answer to the second packet.
    int Erase(const std::vector<std::uint8_t>& block, std::uint8_t checksumFlip = 0)
    {
        if (Command(0x44) != sim::kAck)
            return -1;
        // The first two bytes travel alone and no answer is read for them, so block needs at least
        // two entries.
        Send(Bytes({block[0], block[1]}));
        Packet tail{};
        std::uint8_t checksum = 0;
        // The checksum covers the whole block, including the two bytes already sent. The tail must
        // hold the rest plus the checksum, which limits block to 65 bytes, or 31 sector numbers.
        for (std::size_t i = 0; i < block.size(); ++i) {
            checksum ^= block[i];
            if (i >= 2)
                tail[i - 2] = block[i];
        }
        tail[block.size() - 2] = checksum ^ checksumFlip;
        Send(tail);
        return Answer();
    }

    // Sector numbers go high byte first after a count minus one, so the list must not be empty:
    // {0, 1} gives 20 01 00 00 00 01.
    int EraseSectors(const std::vector<std::uint16_t>& numbers, std::uint8_t kind = 0x20)
    {
        std::vector<std::uint8_t> block{kind, static_cast<std::uint8_t>(numbers.size() - 1)};
        for (std::uint16_t n : numbers) {
            block.push_back(static_cast<std::uint8_t>(n >> 8));
            block.push_back(static_cast<std::uint8_t>(n));
        }
        return Erase(block);
    }

    // Returns the answer to the address packet, or -1 if the command itself was not ACKed.
    int Go(std::uint32_t address)
    {
        if (Command(0x21) != sim::kAck)
            return -1;
        Send(Addr(address));
        return Answer();
    }
};

} // namespace velm::test
