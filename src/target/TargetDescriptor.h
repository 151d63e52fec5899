#pragma once

#include <cstdint>
#include <optional>

namespace velm {

// Memory map of one chip model. Addresses are absolute chip addresses, sizes in bytes.
struct TargetDescriptor {
    std::uint32_t flashBase;
    std::uint32_t flashSize;
    std::uint32_t pageSize;
    std::uint32_t sectorSize;
    std::uint32_t uidAddress;
    std::uint32_t optionBytesAddress;
    std::uint32_t optionBytesSize;
    std::uint32_t sramSize;
    std::uint32_t flashSizeAddress;

    friend bool operator==(const TargetDescriptor&, const TargetDescriptor&) = default;
};

inline constexpr TargetDescriptor kVelmA100Target{
    0x08000000, 0x20000, 256, 0x2000, 0x1FFF3000, 0x1FFF3100, 32, 0x4000, 0x1FFF33F8,
};

inline constexpr TargetDescriptor kVelmB200Target{
    0x08000000, 0x60000, 256, 0x800, 0x1FFF5800, 0x1FFF5000, 16, 0x8000, 0x1FFF5700,
};

// The memory map of a model by its chip ID; nothing for an unknown ID.
constexpr std::optional<TargetDescriptor> TargetDescriptorFor(std::uint16_t chipId)
{
    switch (chipId) {
    case 0x448:
        return kVelmA100Target;
    case 0x413:
        return kVelmB200Target;
    default:
        return std::nullopt;
    }
}

} // namespace velm
