// SPDX-License-Identifier: Apache-2.0
#include "win32/WindowDpi.h"

namespace velm::win32 {

// Finds the DPI a window is shown at and scales 96-DPI pixel counts to it, falling back from the
// window's own value to the screen's and then to 96.
FARPROC User32Function(const char* name)
{
    return ::GetProcAddress(::GetModuleHandleW(L"user32.dll"), name);
}

UINT WindowDpi(HWND window)
{
    using GetDpiForWindowFunction = UINT(WINAPI*)(HWND);
    // Through void (*)(): the one function type that any other converts to
    // without a warning.
    static const auto getDpiForWindow = reinterpret_cast<GetDpiForWindowFunction>(
        reinterpret_cast<void (*)()>(User32Function("GetDpiForWindow")));
    // A null window or a result of 0 goes on to the screen's DPI.
    if (getDpiForWindow != nullptr && window != nullptr) {
        if (const UINT dpi = getDpiForWindow(window))
            return dpi;
    }
    const HDC screen = ::GetDC(nullptr);
    const int dpi = screen != nullptr ? ::GetDeviceCaps(screen, LOGPIXELSY) : 0;
    if (screen != nullptr)
        ::ReleaseDC(nullptr, screen);
    return dpi > 0 ? static_cast<UINT>(dpi) : 96;
}

int ScalePixels(HWND window, int pixels)
{
    // MulDiv rounds to the nearest: 5 pixels at 120 DPI are 6.25 and give 6.
    return ::MulDiv(pixels, static_cast<int>(WindowDpi(window)), 96);
}

} // namespace velm::win32
