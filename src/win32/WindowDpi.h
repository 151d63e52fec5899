// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <windows.h>

namespace velm::win32 {

// A function of user32 that older Windows lacks, looked up at run time so
// that the program still starts there; null where it is missing.
FARPROC User32Function(const char* name);

// The DPI a window is shown at: its own where Windows knows per-window DPI
// (Windows 10 1607 and later), otherwise the system's.
UINT WindowDpi(HWND window);

// `pixels` of 96 DPI at the window's DPI.
int ScalePixels(HWND window, int pixels);

} // namespace velm::win32
