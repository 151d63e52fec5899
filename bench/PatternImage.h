// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "context/ProgrammingContext.h"

#include <algorithm>
#include <cstdint>

namespace velm::bench {

// A deterministic pattern over the whole buffer with no page left all 0xFF,
// so that a Download programs and verifies every page.
inline void FillPatternImage(ImageBuffer& image, std::uint32_t pageSize = 256)
{
    std::uint32_t state = 0x2545F491u;
    for (auto& byte : image) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        byte = static_cast<std::uint8_t>(state >> 24);
    }
    for (std::size_t p = 0; p + pageSize <= image.size(); p += pageSize) {
        const auto* page = image.data() + p;
        if (std::all_of(page, page + pageSize, [](std::uint8_t b) { return b == 0xFF; }))
            image[p] = 0x00;
    }
}

} // namespace velm::bench
