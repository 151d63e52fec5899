// SPDX-License-Identifier: Apache-2.0
#include "win32/AppIcon.h"

#include "win32/ResourceIds.h"

namespace velm::win32 {

// Loads the program's icon at the size Windows reports for the metric and falls back to the stock
// icon. LR_SHARED leaves ownership with the system, so repeated calls need no cleanup.
HICON AppIcon(int metric)
{
    const int side = ::GetSystemMetrics(metric);
    auto* icon = static_cast<HICON>(::LoadImageW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDR_MAINFRAME),
                                                 IMAGE_ICON, side, side, LR_SHARED));
    if (icon == nullptr)
        icon = static_cast<HICON>(::LoadImageW(nullptr, MAKEINTRESOURCEW(32512) /* IDI_APPLICATION */, IMAGE_ICON,
                                               side, side, LR_SHARED));
    return icon;
}

} // namespace velm::win32
