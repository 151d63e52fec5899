// SPDX-License-Identifier: Apache-2.0
#include "sim/PacketRecorder.h"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>
#include <span>

namespace velm::sim {
namespace {

// "11 EE 00" style text of the bytes.
std::string Hex(std::span<const std::uint8_t> bytes)
{
    std::string text;
    // n bytes need 3n - 1 characters, two digits each and the spaces between, so one reservation
    // is enough.
    text.reserve(bytes.size() * 3);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i > 0)
            text += ' ';
        text += fmt::format("{:02X}", bytes[i]);
    }
    return text;
}

} // namespace

void PacketRecorder::Record(RecordedPacket packet)
{
    std::lock_guard lock(mutex_);
    // Read under the mutex, so once SetEnabled(false) has returned no further packet is stored.
    // Those already held stay.
    if (!enabled_)
        return;
    // Makes room before the push, so the deque does not exceed kCapacity even for a moment.
    while (packets_.size() >= kCapacity)
        packets_.pop_front();
    packets_.push_back(std::move(packet));
}

std::vector<RecordedPacket> PacketRecorder::Packets() const
{
    std::lock_guard lock(mutex_);
    return {packets_.begin(), packets_.end()};
}

std::vector<RecordedPacket> PacketRecorder::Take()
{
    std::lock_guard lock(mutex_);
    // Moving hands over each packet's byte vector without copying it. The clear follows under the
    // same lock, so a packet recorded by another thread is neither lost nor returned twice.
    std::vector<RecordedPacket> out(std::make_move_iterator(packets_.begin()), std::make_move_iterator(packets_.end()));
    packets_.clear();
    return out;
}

void PacketRecorder::Clear()
{
    std::lock_guard lock(mutex_);
    packets_.clear();
}

std::size_t PacketRecorder::Size() const
{
    std::lock_guard lock(mutex_);
    return packets_.size();
}

void PacketRecorder::SetEnabled(bool enabled)
{
    std::lock_guard lock(mutex_);
    enabled_ = enabled;
}

std::string PacketRecorder::Describe(const RecordedPacket& packet)
{
    // Searches from the back; the distance from the match to rend() is the count up to and
    // including the last non-zero byte. 11 EE 00 00 gives 2, and all zeros or no bytes give 0.
    const auto lastNonZero = std::find_if(packet.bytes.rbegin(), packet.bytes.rend(), [](std::uint8_t b) { return b != 0; });
    const std::size_t shown = static_cast<std::size_t>(packet.bytes.rend() - lastNonZero);
    return fmt::format("{} ep 0x{:02X} dev {} ({:04X}) {} {}/{}: {}{}",
                       packet.direction == PacketDirection::Out ? "OUT" : "IN ", packet.endpoint,
                       packet.busPosition, packet.productId, StatusName(packet.status), packet.transferred,
                       packet.length, Hex(std::span(packet.bytes.data(), shown)),
                       shown < packet.bytes.size() ? " (rest 00)" : "");
}

std::string_view StatusName(UsbStatus status)
{
    switch (status) {
    case UsbStatus::Ok:
        return "Ok";
    case UsbStatus::Timeout:
        return "Timeout";
    case UsbStatus::NoDevice:
        return "NoDevice";
    case UsbStatus::Error:
        return "Error";
    }
    // Reached by a status that none of the cases names.
    return "?";
}

} // namespace velm::sim
