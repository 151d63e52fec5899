// SPDX-License-Identifier: Apache-2.0
#include "image/AddressSizeText.h"
#include "image/HexDigit.h"

#include <fmt/format.h>

namespace velm {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

} // namespace

std::string AddressSizeText(std::uint32_t value) { return fmt::format("{:08X}", value); }

std::uint32_t AddressSizeTextToNumber(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size() && IsBlank(text[i]))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    // The prefix counts only when a digit follows it; "0x" alone reads as 0.
    if (i + 2 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X') &&
        HexDigit(text[i + 2]) >= 0)
        i += 2;

    // The host's long is 64 bits; the dialog's is 32, so saturate at 32 bits here.
    constexpr std::uint64_t kPositiveLimit = 0x7FFFFFFF;
    constexpr std::uint64_t kNegativeLimit = 0x80000000;
    std::uint64_t magnitude = 0;
    bool overflow = false;
    for (; i < text.size(); ++i) {
        const int digit = HexDigit(text[i]);
        if (digit < 0)
            break;
        magnitude = magnitude * 16 + static_cast<std::uint64_t>(digit);
        if (magnitude > kNegativeLimit) {
            overflow = true;
            magnitude = kNegativeLimit + 1; // keeps the sum bounded
        }
    }
    if (negative) {
        if (overflow || magnitude > kNegativeLimit)
            return 0x80000000u;
        return static_cast<std::uint32_t>(0u - static_cast<std::uint32_t>(magnitude));
    }
    if (overflow || magnitude > kPositiveLimit)
        return 0x7FFFFFFFu;
    return static_cast<std::uint32_t>(magnitude);
}

} // namespace velm
