// SPDX-License-Identifier: Apache-2.0
#include "win32/NoWheelComboBox.h"

#include <commctrl.h>

namespace velm::win32 {
namespace {

constexpr UINT_PTR kSubclassId = 1;

} // namespace

void NoWheelComboBox::Attach(HWND combo)
{
    ::SetWindowSubclass(combo, &NoWheelComboBox::Subclass, kSubclassId, 0);
}

LRESULT CALLBACK NoWheelComboBox::Subclass(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR,
                                           DWORD_PTR)
{
    if (message == WM_MOUSEWHEEL || message == WM_MOUSEHWHEEL) {
        // The open list scrolls as usual; only the closed box ignores it.
        if (!::SendMessageW(window, CB_GETDROPPEDSTATE, 0, 0))
            return 0;
    }
    if (message == WM_NCDESTROY)
        ::RemoveWindowSubclass(window, &NoWheelComboBox::Subclass, kSubclassId);
    return ::DefSubclassProc(window, message, wParam, lParam);
}

} // namespace velm::win32
