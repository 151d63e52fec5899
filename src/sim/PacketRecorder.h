// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "device/UsbBackend.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace velm::sim {

enum class PacketDirection { Out, In };

// One packet as it crossed the wire (or one transfer that never reached a chip:
// a dead handle, a wrong endpoint).
struct RecordedPacket {
    PacketDirection direction = PacketDirection::Out;
    std::uint8_t endpoint = 0;
    std::uint16_t productId = 0;
    std::size_t busPosition = 0; // position of the chip on its bus, from 0
    int length = 0;              // bytes the host offered (OUT) or had room for (IN)
    int transferred = 0;
    UsbStatus status = UsbStatus::Error;
    // OUT: the bytes as sent (`length` of them). IN: the bytes received
    // (`transferred` of them).
    std::vector<std::uint8_t> bytes;
};

// Keeps every packet both ways, oldest first, up to kCapacity packets beyond
// which the oldest are dropped (long demo sessions must not grow without end).
// Thread-safe.
class PacketRecorder {
public:
    static constexpr std::size_t kCapacity = 1u << 16;

    void Record(RecordedPacket packet);
    std::vector<RecordedPacket> Packets() const;
    // Returns the packets and forgets them.
    std::vector<RecordedPacket> Take();
    void Clear();
    std::size_t Size() const;
    void SetEnabled(bool enabled);

    // One line: direction, endpoint, status, counts and the bytes up to the last
    // non-zero one.
    static std::string Describe(const RecordedPacket& packet);

private:
    mutable std::mutex mutex_;
    std::deque<RecordedPacket> packets_;
    bool enabled_ = true;
};

std::string_view StatusName(UsbStatus status);

} // namespace velm::sim
