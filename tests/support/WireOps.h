// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "sim/PacketRecorder.h"

#include <cstdint>
#include <string>
#include <vector>

namespace velm::test {

// What the host asked the chip to do, decoded from the OUT packets it sent:
// the sectors of every sector erase, mass erases, and every write's address
// and length. Decoded from the wire on purpose, not from the host's own plan.
struct WireOps {
    std::vector<std::uint16_t> erasedSectors;
    int massErases = 0;
    struct Write {
        std::uint32_t address;
        std::uint32_t length;
        friend bool operator==(const Write&, const Write&) = default;
    };
    std::vector<Write> writes;

    static WireOps Decode(const std::vector<sim::RecordedPacket>& packets)
    {
        std::vector<std::vector<std::uint8_t>> out;
        for (const auto& p : packets)
            if (p.direction == sim::PacketDirection::Out && p.status == UsbStatus::Ok)
                out.push_back(p.bytes);
        return DecodeOut(out);
    }

    // The same from the OUT packets alone, in the order they were sent.
    static WireOps DecodeOut(const std::vector<std::vector<std::uint8_t>>& outPackets)
    {
        std::vector<const std::vector<std::uint8_t>*> out;
        for (const auto& p : outPackets)
            out.push_back(&p);
        WireOps ops;
        auto at = [&](std::size_t i, std::size_t j) -> std::uint8_t {
            return i < out.size() && j < out[i]->size() ? (*out[i])[j] : 0;
        };
        auto isCommand = [&](std::size_t i, std::uint8_t op) {
            return at(i, 0) == op && at(i, 1) == static_cast<std::uint8_t>(op ^ 0xFF) && at(i, 2) == 0;
        };
        auto address = [&](std::size_t i) {
            return std::uint32_t{at(i, 0)} << 24 | std::uint32_t{at(i, 1)} << 16 | std::uint32_t{at(i, 2)} << 8 |
                   at(i, 3);
        };
        for (std::size_t i = 0; i < out.size();) {
            if (isCommand(i, 0x31)) { // Write Memory: command, address, length, data packets
                const std::uint32_t length = at(i + 2, 0) + 1u;
                ops.writes.push_back({address(i + 1), length});
                i += 3 + length / 64 + 1;
            } else if (isCommand(i, 0x44)) { // Extended Erase: command, head, tail
                if (at(i + 1, 0) == 0xFF && at(i + 1, 1) == 0xFF) {
                    ++ops.massErases;
                } else {
                    const std::uint32_t count = at(i + 1, 1) + 1u;
                    for (std::uint32_t k = 0; k < count; ++k)
                        ops.erasedSectors.push_back(
                            static_cast<std::uint16_t>(at(i + 2, 2 * k) << 8 | at(i + 2, 2 * k + 1)));
                }
                i += 3;
            } else if (isCommand(i, 0x11)) { // Read Memory: command, address, length
                i += 3;
            } else if (isCommand(i, 0x21)) { // Go: command, address
                i += 2;
            } else {
                ++i;
            }
        }
        return ops;
    }
};

} // namespace velm::test
