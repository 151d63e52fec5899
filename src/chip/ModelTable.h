// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "chip/MemoryMap.h"

#include <array>
#include <cstdint>
#include <string_view>

namespace velm {

struct ModelRow {
    std::string_view displayName;
    std::uint16_t chipId;
};

// The supported models, in the order the device list is filled.
inline constexpr std::array<ModelRow, kMemoryMaps.size()> kModelTable = [] {
    std::array<ModelRow, kMemoryMaps.size()> rows{};
    for (std::size_t i = 0; i < kMemoryMaps.size(); ++i)
        rows[i] = {kMemoryMaps[i].displayName, kMemoryMaps[i].chipId};
    return rows;
}();

} // namespace velm
