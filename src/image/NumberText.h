// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace velm {

// A whole text as a 32-bit number: "0x" (or "0X") and hex digits, or decimal
// digits. Nothing else, and nothing that does not fit.
std::optional<std::uint32_t> ParseNumberText(std::string_view text);

} // namespace velm
