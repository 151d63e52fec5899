#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace velm {

struct ModelRow {
    std::string_view displayName;
    std::uint16_t chipId;
};

// The supported models, in the order the device list is filled.
inline constexpr std::array<ModelRow, 2> kModelTable = {{
    {"VelmA100", 0x448},
    {"VelmB200", 0x413},
}};

} // namespace velm
