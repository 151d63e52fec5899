// SPDX-License-Identifier: Apache-2.0
#include "win32/AddressSizeDialog.h"

#include "dialog/AddressSizeForm.h"
#include "dialog/DialogTexts.h"
#include "win32/ResourceIds.h"
#include "win32/WideText.h"

namespace velm::win32 {
namespace texts = dialog::texts;
namespace {

// Lets the user edit an address and a size as plain text, without checking either.
// RunAddressSizeDialog passes the caller's form by pointer, and AddressSizeProc keeps that pointer
// in the window, fills the fields from it and writes them back on OK only. The form must therefore
// outlive the modal call. FieldText reads one field back as UTF-8.
std::string FieldText(HWND window, int id)
{
    HWND field = ::GetDlgItem(window, id);
    const int length = ::GetWindowTextLengthW(field);
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    // The buffer has one extra place for the NUL that GetWindowTextW writes. Resizing to the count
    // it returns drops that again: "0x10" needs 5 places and ends up with 4.
    text.resize(static_cast<std::size_t>(::GetWindowTextW(field, text.data(), length + 1)));
    return Utf8(text);
}

INT_PTR CALLBACK AddressSizeProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    // Only this message carries the form's pointer, so it is stored in the window for the later
    // WM_COMMAND.
    case WM_INITDIALOG: {
        ::SetWindowLongPtrW(window, DWLP_USER, lParam);
        const auto& form = *reinterpret_cast<dialog::AddressSizeForm*>(lParam);
        ::SetWindowTextW(window, Wide(texts::kAddressSizeTitle).c_str());
        ::SetDlgItemTextW(window, IDC_ADDRESS, Wide(form.addressText).c_str());
        ::SetDlgItemTextW(window, IDC_SIZE_FIELD, Wide(form.sizeText).c_str());
        ::SetDlgItemTextW(window, IDOK, Wide(texts::kOk).c_str());
        ::SetDlgItemTextW(window, IDCANCEL, Wide(texts::kCancel).c_str());
        ::SetFocus(::GetDlgItem(window, IDC_ADDRESS));
        ::SendDlgItemMessageW(window, IDC_ADDRESS, EM_SETSEL, 0, -1);
        return FALSE; // the focus is set
    }
    case WM_COMMAND:
        if (LOWORD(wParam) == IDOK) {
            auto& form = *reinterpret_cast<dialog::AddressSizeForm*>(::GetWindowLongPtrW(window, DWLP_USER));
            form.addressText = FieldText(window, IDC_ADDRESS);
            form.sizeText = FieldText(window, IDC_SIZE_FIELD);
            ::EndDialog(window, IDOK);
            return TRUE;
        }
        if (LOWORD(wParam) == IDCANCEL) {
            ::EndDialog(window, IDCANCEL);
            return TRUE;
        }
        break;
    default:
        break;
    }
    return FALSE;
}

} // namespace

bool RunAddressSizeDialog(HWND owner, dialog::AddressSizeForm& form)
{
    // Anything but IDOK is false, including the -1 Windows returns when the dialog can't be
    // created.
    return ::DialogBoxParamW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDD_SET_ADDR_SIZE), owner,
                             &AddressSizeProc, reinterpret_cast<LPARAM>(&form))
        == IDOK;
}

} // namespace velm::win32
