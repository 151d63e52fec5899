// SPDX-License-Identifier: Apache-2.0
#include "image/EndsWithNoCase.h"

namespace velm {

// Folds only A to Z, and only in the text, so a suffix holding capitals never matches; an empty
// suffix matches every text.
bool EndsWithNoCase(std::string_view text, std::string_view lowerSuffix)
{
    if (text.size() < lowerSuffix.size())
        return false;
    const std::string_view tail = text.substr(text.size() - lowerSuffix.size());
    for (std::size_t i = 0; i < tail.size(); ++i) {
        const char c = tail[i];
        if (((c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c) != lowerSuffix[i])
            return false;
    }
    return true;
}

} // namespace velm
