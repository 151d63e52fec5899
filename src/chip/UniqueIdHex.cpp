// SPDX-License-Identifier: Apache-2.0
#include "chip/UniqueIdHex.h"

namespace velm {

// Puts each byte's high digit before its low one: {0x0A, 0xF3} gives "0AF3", and an empty ID an
// empty string.
std::string UniqueIdHex(const std::vector<std::uint8_t>& uid)
{
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(2 * uid.size());
    for (const std::uint8_t byte : uid) {
        text += kDigits[byte >> 4];
        text += kDigits[byte & 0x0F];
    }
    return text;
}

} // namespace velm
