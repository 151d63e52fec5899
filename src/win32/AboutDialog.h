// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <windows.h>

namespace velm::win32 {

// The About box (template 100), modal over `owner`.
void ShowAboutDialog(HWND owner);

} // namespace velm::win32
