// SPDX-License-Identifier: Apache-2.0
#include "sim/BusModel.h"

#include <algorithm>

namespace velm::sim {

// Collects bus traffic in relaxed atomic counters and prices it afterwards. AddRoundTrip feeds the
// counters, Tally copies them into a plain BusTally, and ModelledTime combines such a tally with
// whatever charges it is given, so one run can be priced for several hosts. That needs the counts
// by packet number, because latency or wire time is chosen trip by trip.
void BusModel::AddRoundTrip(int transfers, int packets, std::chrono::nanoseconds chipTime)
{
    constexpr auto relaxed = std::memory_order_relaxed;
    const auto counted = static_cast<std::uint64_t>(std::max(packets, 0));
    roundTrips_.fetch_add(1, relaxed);
    transfers_.fetch_add(static_cast<std::uint64_t>(std::max(transfers, 0)), relaxed);
    packets_.fetch_add(counted, relaxed);
    if (chipTime > std::chrono::nanoseconds{0})
        chipTime_.fetch_add(chipTime.count(), relaxed);
    // Trips of 64 packets or more share the last slot, index 64.
    byPackets_[std::min<std::size_t>(counted, kLongestCounted)].fetch_add(1, relaxed);
}

BusTally BusModel::Tally() const
{
    constexpr auto relaxed = std::memory_order_relaxed;
    BusTally tally;
    tally.roundTrips = roundTrips_.load(relaxed);
    tally.transfers = transfers_.load(relaxed);
    tally.packets = packets_.load(relaxed);
    tally.chipTime = std::chrono::nanoseconds(chipTime_.load(relaxed));
    // Cuts the unused tail: with trips of 0 and 3 packets only, the vector gets four entries.
    std::size_t used = 0;
    for (std::size_t i = 0; i < byPackets_.size(); ++i)
        if (byPackets_[i].load(relaxed) != 0)
            used = i + 1;
    for (std::size_t i = 0; i < used; ++i)
        tally.roundTripsByPackets.push_back(byPackets_[i].load(relaxed));
    return tally;
}

void BusModel::Reset()
{
    constexpr auto relaxed = std::memory_order_relaxed;
    roundTrips_.store(0, relaxed);
    transfers_.store(0, relaxed);
    packets_.store(0, relaxed);
    chipTime_.store(0, relaxed);
    for (auto& count : byPackets_)
        count.store(0, relaxed);
}

std::chrono::nanoseconds BusModel::ModelledTime(const BusTally& tally, const BusCharges& charges)
{
    std::chrono::nanoseconds total = tally.chipTime;
    for (std::size_t packets = 0; packets < tally.roundTripsByPackets.size(); ++packets) {
        const auto wire = charges.packet * static_cast<std::int64_t>(packets);
        // At 1 ms latency and 42,667 ns a packet, 10 packets cost the latency, 30 cost 1,280,010
        // ns.
        total += std::max(charges.roundTrip, wire) * static_cast<std::int64_t>(tally.roundTripsByPackets[packets]);
    }
    return total;
}

} // namespace velm::sim
