// SPDX-License-Identifier: Apache-2.0
#pragma once

namespace velm {

// Value of one hexadecimal digit, or -1.
constexpr int HexDigit(unsigned char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace velm
