// SPDX-License-Identifier: Apache-2.0
#include "win32/WideText.h"

#include <gtest/gtest.h>
#include <windows.h>

namespace velm::win32 {
namespace {

// Sends UTF-8 names to UTF-16 and back, then pins what Wide makes of one valid and one invalid
// byte sequence.
TEST(WideTextTest, RoundTripsEveryScriptAndReplacesBadBytes)
{
    const std::string names[] = {"", "blinky.hex", "C:\\Übung\\образ-映像-😀.hex"};
    for (const std::string& name : names)
        EXPECT_EQ(Utf8(Wide(name)), name);
    EXPECT_EQ(Wide("\xC3\xA4"), L"\u00E4");
    // The literal is split because \xFFb would parse as a single hex escape; 0xFF occurs in no
    // valid UTF-8.
    EXPECT_EQ(Wide("a\xFF" "b"), L"a\uFFFDb");
}

TEST(ResourcesTest, TheManifestAsksForCommonControlsSix)
{
    const HRSRC found = ::FindResourceW(nullptr, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
    ASSERT_NE(found, nullptr);
    const auto* text = static_cast<const char*>(::LockResource(::LoadResource(nullptr, found)));
    // Resource data need not end in a null, so its size sets the string's length.
    const std::string manifest(text, ::SizeofResource(nullptr, found));
    EXPECT_NE(manifest.find("Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\""), std::string::npos);
    EXPECT_NE(manifest.find("PerMonitorV2"), std::string::npos);
}

} // namespace
} // namespace velm::win32
