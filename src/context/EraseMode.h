// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdint>

namespace velm {

// Erase action of a Download. Stored as one byte; any value other than
// FullChip and Sectors means no erase.
enum class EraseMode : std::uint8_t {
    DoNotErase = 0,
    FullChip = 1,
    Sectors = 2,
};

} // namespace velm
