// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <string>
#include <string_view>

namespace velm::win32 {

// The dialog layer speaks UTF-8; Windows' wide calls speak UTF-16. Invalid
// input becomes U+FFFD rather than being dropped, so a bad name still shows.
std::wstring Wide(std::string_view utf8);
std::string Utf8(std::wstring_view wide);

} // namespace velm::win32
