// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <windows.h>

namespace velm::win32 {

// The device list: the mouse wheel over the closed list is handled and does
// nothing, so a turn of the wheel never picks another device (and model).
class NoWheelComboBox {
public:
    static void Attach(HWND combo);

private:
    static LRESULT CALLBACK Subclass(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR id,
                                     DWORD_PTR data);
};

} // namespace velm::win32
