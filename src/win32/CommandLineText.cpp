// SPDX-License-Identifier: Apache-2.0
#include "win32/CommandLineText.h"

namespace velm::win32 {

// Finds where the arguments begin and returns a view into the caller's text, which must outlive
// it. For "C:\a b\x.exe" /q, quoted name included, the result is /q.
std::wstring_view ArgumentsAfterProgramName(std::wstring_view commandLine)
{
    std::size_t i = 0;
    const std::size_t n = commandLine.size();
    if (n > 0 && commandLine[0] == L'"') {
        i = 1;
        while (i < n && commandLine[i] != L'"')
            ++i;
        if (i < n)
            ++i; // the closing quote
    } else {
        while (i < n && commandLine[i] > L' ')
            ++i;
    }
    // NUL also compares below a blank, so it is tested apart to stop the skipping there.
    while (i < n && commandLine[i] != L'\0' && commandLine[i] <= L' ')
        ++i;
    return commandLine.substr(i);
}

} // namespace velm::win32
