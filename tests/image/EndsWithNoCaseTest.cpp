// SPDX-License-Identifier: Apache-2.0
#include "image/EndsWithNoCase.h"

#include <gtest/gtest.h>

namespace velm {
namespace {

// Checks EndsWithNoCase against a table of text and suffix pairs, each with the answer it must
// give.
TEST(EndsWithNoCase, LettersMatchInEitherCaseNothingElseDoes)
{
    struct Case {
        const char* text;
        const char* suffix;
        bool ends;
    };
    // A text shorter than its suffix never matches, an empty suffix does, and the two-byte UTF-8
    // letter in the last row is not taken for a plain i.
    const Case cases[] = {
        {"app.hex", ".hex", true},        {"APP.HEX", ".hex", true},   {"app.HeX", ".hex", true},
        {"app.hex.bin", ".hex", false},   {"hex", ".hex", false},      {".hex", ".hex", true},
        {"", ".bin", false},              {"app.bin", "", true},       {"app_bin", ".bin", false},
        {"dir.hex/app", ".hex", false},   {"app.b\xC3\xAEn", ".bin", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(EndsWithNoCase(c.text, c.suffix), c.ends) << '"' << c.text << "\" / \"" << c.suffix << '"';
}

} // namespace
} // namespace velm
