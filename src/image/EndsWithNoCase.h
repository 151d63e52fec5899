// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <string_view>

namespace velm {

// True when `text` ends in `lowerSuffix` (written in lower case), ASCII
// letters compared without regard to case: how file types are told apart.
bool EndsWithNoCase(std::string_view text, std::string_view lowerSuffix);

} // namespace velm
