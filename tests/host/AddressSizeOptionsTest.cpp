// SPDX-License-Identifier: Apache-2.0
#include "host/AddressSizeOptions.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace velm::host {
namespace {

// Runs ParseAddressSizeOptions over pairs of address and size texts, either of which may be unset.
// A good pair must leave the error empty and give back both answers, an unset text staying unset
// instead of becoming zero. A bad pair must give no answers at all, even when its other text is
// good, and the exact message that quotes the refused text.
TEST(AddressSizeOptions, BothTextsBecomeAnswersOrOneLineNamesTheBadOne)
{
    struct Case {
        std::optional<std::string> address;
        std::optional<std::string> size;
        std::optional<std::uint32_t> wantAddress;
        std::optional<std::uint32_t> wantSize;
        std::string error; // empty: parses
    };
    // The 32-bit limit is tried from both sides: 0xFFFFFFFF parses, 0x100000000 does not. With
    // "0x" and "-1" both texts are bad and the error names --address alone.
    const Case cases[] = {
        {std::nullopt, std::nullopt, std::nullopt, std::nullopt, ""},
        {"0x08002000", std::nullopt, 0x08002000u, std::nullopt, ""},
        {std::nullopt, "6144", std::nullopt, 6144u, ""},
        {"0X0800a000", "0x1800", 0x0800A000u, 0x1800u, ""},
        {"0xFFFFFFFF", "0", 0xFFFFFFFFu, 0u, ""},
        {"0x100000000", "1", std::nullopt, std::nullopt,
         "--address needs a 32-bit number (0x hex or decimal): 0x100000000"},
        {"0x08000000", "12k", std::nullopt, std::nullopt, "--size needs a 32-bit number (0x hex or decimal): 12k"},
        {"", std::nullopt, std::nullopt, std::nullopt, "--address needs a 32-bit number (0x hex or decimal): "},
        {"0x", "-1", std::nullopt, std::nullopt, "--address needs a 32-bit number (0x hex or decimal): 0x"},
        {"8", "-1", std::nullopt, std::nullopt, "--size needs a 32-bit number (0x hex or decimal): -1"},
    };
    for (const Case& c : cases) {
        std::string error;
        const auto answers = ParseAddressSizeOptions(c.address, c.size, error);
        const std::string label = c.address.value_or("(unset)") + " / " + c.size.value_or("(unset)");
        EXPECT_EQ(error, c.error) << label;
        ASSERT_EQ(answers.has_value(), c.error.empty()) << label;
        if (answers) {
            EXPECT_EQ(answers->address, c.wantAddress) << label;
            EXPECT_EQ(answers->size, c.wantSize) << label;
        }
    }
}

} // namespace
} // namespace velm::host
