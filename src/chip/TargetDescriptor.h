// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdint>

namespace velm {

// The part of a model's memory map that a job works with; the context holds
// a copy whose flash and SRAM sizes the connect may lower. Addresses are
// absolute chip addresses, sizes in bytes.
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

} // namespace velm

// The tables live with the rest of each model's facts.
#include "chip/MemoryMap.h"
