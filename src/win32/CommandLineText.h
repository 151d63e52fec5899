// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <string_view>

namespace velm::win32 {

// What follows the program name in a command line, whole and unparsed, as
// the C runtime hands it to WinMain: a quoted program name ends at the next
// quote, an unquoted one at the first blank; the blanks after it are
// skipped. Quotes in the rest stay.
std::wstring_view ArgumentsAfterProgramName(std::wstring_view commandLine);

} // namespace velm::win32
