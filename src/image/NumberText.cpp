// SPDX-License-Identifier: Apache-2.0
#include "image/NumberText.h"

#include <charconv>
#include <system_error>

namespace velm {

std::optional<std::uint32_t> ParseNumberText(std::string_view text)
{
    int base = 10;
    // A bare "0x" stays decimal and is refused below, because parsing stops at the x.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    if (text.empty())
        return std::nullopt;
    std::uint32_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    // ec catches overflow, as in "4294967296"; the end check catches trailing characters, as in
    // "12k", where parsing stops after 12.
    if (ec != std::errc{} || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

} // namespace velm
