// SPDX-License-Identifier: Apache-2.0
#include "image/AddressSizeText.h"

#include <gtest/gtest.h>

namespace velm {
namespace {

// Short values are padded with zeros on the left, so 0x1ab becomes 000001AB, and the largest
// 32-bit value is written unsigned.
TEST(AddressSizeText, FieldTextIsEightUpperCaseDigits)
{
    EXPECT_EQ(AddressSizeText(0x08000000), "08000000");
    EXPECT_EQ(AddressSizeText(0x1ab), "000001AB");
    EXPECT_EQ(AddressSizeText(0xFFFFFFFF), "FFFFFFFF");
}

TEST(AddressSizeText, OkButtonReadsThirtyTwoBitSignedHex)
{
    // The expected numbers are the bits of a signed result, so -1 is 0xFFFFFFFF. Reading stops at
    // the first character that is no hex digit: "12 34" gives 0x12, and a text with no digits
    // gives 0.
    const std::pair<const char*, std::uint32_t> cases[] = {
        {"08000000", 0x08000000},
        {"FFFFFFFF", 0x7FFFFFFF}, // saturates as a 32-bit long does
        {"80000000", 0x7FFFFFFF},
        {"7FFFFFFF", 0x7FFFFFFF},
        {"123456789", 0x7FFFFFFF},
        {"0x100", 0x100},
        {"0X100", 0x100},
        {"-1", 0xFFFFFFFF},
        {"-80000000", 0x80000000},
        {"-80000001", 0x80000000},
        {"-FFFFFFFFFFFFFFFFFF", 0x80000000},
        {"", 0},
        {"   ", 0},
        {"zz", 0},
        {"0x", 0},
        {"0xg", 0},
        {"  \t+1a", 0x1A},
        {"8002345", 0x08002345},
        {"12 34", 0x12},
        {"00000000000000000010", 0x10},
        {"- 1", 0},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(AddressSizeTextToNumber(text), expected) << '"' << text << '"';
}

} // namespace
} // namespace velm
