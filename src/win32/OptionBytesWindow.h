// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <windows.h>

#include <cstdint>

namespace velm {
struct OptionByteImage;
}

namespace velm::win32 {

// The option-byte editor, modal over `owner`: true on OK, after the edits
// went into `image`; Cancel, Escape or closing leave `image` untouched.
bool RunOptionBytesDialog(HWND owner, OptionByteImage& image, std::uint16_t chipId);

} // namespace velm::win32
