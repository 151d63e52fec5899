// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace velm {

// The option-byte values a Download writes: 128 bytes, seen as 32 little-endian
// words. Only the model's first optionBytesSize bytes reach the chip.
struct OptionByteImage {
    static constexpr std::size_t kSize = 128;
    static constexpr std::size_t kWordCount = kSize / 4;

    std::array<std::uint8_t, kSize> bytes{};

    std::uint32_t Word(std::size_t index) const;
    void SetWord(std::size_t index, std::uint32_t value);

    // All bytes 0xFF, then the model's defaults. Unknown IDs get all 0xFF.
    static OptionByteImage DefaultsFor(std::uint16_t chipId);

    friend bool operator==(const OptionByteImage&, const OptionByteImage&) = default;
};

} // namespace velm
