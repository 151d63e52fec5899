// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace velm {

// The "Set addr and size:" dialog's text rules, shared by the window and tests.

// A field's initial text: eight upper-case hexadecimal digits, no prefix.
std::string AddressSizeText(std::uint32_t value);

// The OK button's reading of a field: a signed 32-bit base-16 conversion.
// Leading blanks are skipped; an optional sign and "0x" prefix are accepted;
// reading stops at the first non-digit. No digits gives 0, values above
// 0x7FFFFFFF give 0x7FFFFFFF, below -0x80000000 give 0x80000000, and a
// negative value is returned in two's complement ("-1" is 0xFFFFFFFF).
std::uint32_t AddressSizeTextToNumber(std::string_view text);

} // namespace velm
