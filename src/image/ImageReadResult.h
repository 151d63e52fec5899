// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "image/ImageSegments.h"

#include <cstdint>
#include <string>

namespace velm {

// What reading an image file gave: where its bytes belong and which buffer
// indexes it defines, or why it was refused.
struct ImageReadResult {
    bool ok = false;
    // Base address found in the file or guessed from a raw image's vector
    // table; 0 when the file does not say.
    std::uint32_t base = 0;
    // Byte count as the loader counts it: for HEX from the lowest extended
    // address to the last data byte, for a raw file its length.
    std::uint32_t size = 0;
    // The bytes the file wrote into the buffer; empty on a refusal.
    ImageSegments segments;
    // One line naming the cause of a refusal; empty on success.
    std::string error;
};

} // namespace velm
