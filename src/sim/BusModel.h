// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <vector>

namespace velm::sim {

// What moving the host's transfers costs in modelled time.
struct BusCharges {
    // Latency of one round trip: from submitting a transfer to seeing it end.
    std::chrono::nanoseconds roundTrip = std::chrono::milliseconds(1);
    // Wire time of one 64-byte packet: 512 bits at 12 Mbit/s.
    std::chrono::nanoseconds packet = std::chrono::nanoseconds(42'667);
};

// A full-speed device on a host that serves it once per 1 ms frame, and the
// best case of a host that serves it every 125 us.
inline constexpr BusCharges kFrameRoundTrip{std::chrono::milliseconds(1), std::chrono::nanoseconds(42'667)};
inline constexpr BusCharges kMicroframeRoundTrip{std::chrono::microseconds(125), std::chrono::nanoseconds(42'667)};

// The bus as an observer on the wire counts it.
struct BusTally {
    std::uint64_t roundTrips = 0;
    std::uint64_t transfers = 0;
    std::uint64_t packets = 0; // both ways, as they crossed the wire
    // Time the chip's own clock moved while round trips were open: erase and
    // program work, and the host's waits for answers that never came.
    std::chrono::nanoseconds chipTime{0};
    // roundTripsByPackets[k]: round trips that carried k packets (the last
    // entry also counts all longer ones).
    std::vector<std::uint64_t> roundTripsByPackets;
};

// Counts round trips and turns them into modelled time. A round trip begins
// with a transfer submitted while none of the host's transfers to that device
// is in flight, and lasts until the last of them ends; everything submitted in
// between rides in it.
//
// Modelled time of a round trip: its latency, or the wire time of its packets
// when that is longer (a frame carries many packets), plus the chip's work
// meanwhile. Nothing sleeps: the model only adds up.
//
// Thread-safe, and without a lock: it is told of every round trip, and a
// tally taken while transfers run may mix counts from either side of one.
class BusModel {
public:
    static constexpr std::size_t kLongestCounted = 64; // packets per round trip kept apart

    void AddRoundTrip(int transfers, int packets, std::chrono::nanoseconds chipTime);
    BusTally Tally() const;
    void Reset();

    static std::chrono::nanoseconds ModelledTime(const BusTally& tally, const BusCharges& charges);

private:
    std::atomic<std::uint64_t> roundTrips_{0};
    std::atomic<std::uint64_t> transfers_{0};
    std::atomic<std::uint64_t> packets_{0};
    std::atomic<std::chrono::nanoseconds::rep> chipTime_{0};
    std::array<std::atomic<std::uint64_t>, kLongestCounted + 1> byPackets_{};
};

} // namespace velm::sim
