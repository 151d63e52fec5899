#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace velm {

struct ModelRow {
    std::string_view displayName;
    std::uint16_t chipId;
};

inline constexpr std::uint16_t kVelmA100ChipId = 0x448;
inline constexpr std::uint16_t kVelmB200ChipId = 0x413;

// The supported models, in the order the device list is filled.
inline constexpr std::array<ModelRow, 2> kModelTable = {{
    {"VelmA100", kVelmA100ChipId},
    {"VelmB200", kVelmB200ChipId},
}};

} // namespace velm
