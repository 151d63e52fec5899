// SPDX-License-Identifier: Apache-2.0
#include "win32/AboutDialog.h"

#include "dialog/DialogTexts.h"
#include "win32/AppIcon.h"
#include "win32/ResourceIds.h"
#include "win32/WideText.h"

namespace velm::win32 {
namespace texts = dialog::texts;
namespace {

// Fills the About box from the dialog layer's texts and closes it again. ShowAboutDialog runs the
// template modally with AboutProc as its procedure, so it returns only once AboutProc has called
// EndDialog. No state is kept between messages.
INT_PTR CALLBACK AboutProc(HWND window, UINT message, WPARAM wParam, LPARAM)
{
    switch (message) {
    case WM_INITDIALOG:
        // The version lives in one place, the dialog layer's texts.
        ::SetWindowTextW(window, Wide(texts::kAboutTitle).c_str());
        ::SetDlgItemTextW(window, IDC_ABOUT_NAME, Wide(texts::AboutNameLine()).c_str());
        ::SetDlgItemTextW(window, IDC_ABOUT_PURPOSE, Wide(texts::kAboutPurpose).c_str());
        ::SetDlgItemTextW(window, IDOK, Wide(texts::kOk).c_str());
        ::SendDlgItemMessageW(window, IDC_ABOUT_ICON, STM_SETICON, reinterpret_cast<WPARAM>(AppIcon(SM_CXICON)), 0);
        // TRUE lets Windows put the focus on the first control itself.
        return TRUE;
    case WM_COMMAND:
        // Esc and the title bar's close button arrive as IDCANCEL, so both ids must end the
        // dialog.
        if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) {
            ::EndDialog(window, LOWORD(wParam));
            return TRUE;
        }
        break;
    default:
        break;
    }
    return FALSE;
}

} // namespace

void ShowAboutDialog(HWND owner)
{
    ::DialogBoxParamW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDD_ABOUTBOX), owner, &AboutProc, 0);
}

} // namespace velm::win32
