// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdint>

namespace velm {

class UsbBackend;

// The vendor ID under which every boot ROM enumerates; its product ID is the chip ID.
inline constexpr std::uint16_t kBootRomVendorId = 0xFFFF;

// Number of attached devices carrying both IDs; 0 when the bus cannot be listed.
std::uint32_t CountDevices(UsbBackend& backend, std::uint16_t vendorId, std::uint16_t productId);

} // namespace velm
