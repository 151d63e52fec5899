// SPDX-License-Identifier: Apache-2.0
#include "win32/OptionBytesWindow.h"

#include "dialog/OptionBytesEditor.h"
#include "win32/OptionBytesGrid.h"
#include "win32/ResourceIds.h"

#include <commctrl.h>

#include <algorithm>

namespace velm::win32 {
namespace {

// Posted after a DPI change, once the dialog has taken its new size.
constexpr UINT kRelayoutMessage = WM_APP + 10;

} // namespace

bool RunOptionBytesDialog(HWND owner, OptionByteImage& image, std::uint16_t chipId)
{
    INITCOMMONCONTROLSEX controls{};
    controls.dwSize = sizeof controls;
    controls.dwICC = ICC_LISTVIEW_CLASSES | ICC_STANDARD_CLASSES;
    ::InitCommonControlsEx(&controls);

    // The editor works on the rows; the image changes only in its Apply(), on OK.
    dialog::OptionBytesEditor editor(image, chipId);
    OptionBytesWindow window(editor);
    const INT_PTR result = ::DialogBoxParamW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDD_OPTION_BYTES), owner,
                                             &OptionBytesWindow::DialogProc, reinterpret_cast<LPARAM>(&window));
    return result == IDOK;
}

OptionBytesWindow::OptionBytesWindow(dialog::OptionBytesEditor& editor)
    : editor_(editor)
{
}

OptionBytesWindow::~OptionBytesWindow() = default;

INT_PTR CALLBACK OptionBytesWindow::DialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_INITDIALOG) {
        ::SetWindowLongPtrW(dialog, DWLP_USER, lParam);
        auto* self = reinterpret_cast<OptionBytesWindow*>(lParam);
        self->dialog_ = dialog;
        return self->OnInitDialog();
    }
    auto* self = reinterpret_cast<OptionBytesWindow*>(::GetWindowLongPtrW(dialog, DWLP_USER));
    return self && self->grid_ ? self->OnMessage(message, wParam, lParam) : FALSE;
}

INT_PTR OptionBytesWindow::OnInitDialog()
{
    grid_ = std::make_unique<OptionBytesGrid>(dialog_, editor_);
    if (!grid_->Create()) {
        grid_.reset();
        ::EndDialog(dialog_, -1);
        return TRUE;
    }
    PlaceGrid();
    CenterOnOwner();
    // The first field selected, so that the keys work at once.
    grid_->SelectRow(1);
    ::SetFocus(grid_->List());
    return FALSE; // the focus is set
}

INT_PTR OptionBytesWindow::OnMessage(UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_COMMAND:
        switch (LOWORD(wParam)) {
        case IDOK:
            // What the open cell shows counts, as if the user had pressed Enter.
            grid_->EndEdit(true);
            editor_.Apply();
            ::EndDialog(dialog_, IDOK);
            return TRUE;
        case IDCANCEL:
            // Escape ends a cell edit only; the cell's keys normally never
            // get here, but nothing closes the dialog under an open cell.
            if (grid_->IsEditing()) {
                grid_->EndEdit(false);
                return TRUE;
            }
            ::EndDialog(dialog_, IDCANCEL);
            return TRUE;
        default:
            return FALSE;
        }
    case WM_CLOSE:
        // The close box closes, edit or not.
        grid_->EndEdit(false);
        ::EndDialog(dialog_, IDCANCEL);
        return TRUE;
    case WM_NOTIFY: {
        LRESULT result = 0;
        if (!grid_->OnNotify(*reinterpret_cast<const NMHDR*>(lParam), result))
            return FALSE;
        ::SetWindowLongPtrW(dialog_, DWLP_MSGRESULT, result);
        return TRUE;
    }
    case WM_DRAWITEM:
        return grid_->OnDrawItem(*reinterpret_cast<const DRAWITEMSTRUCT*>(lParam)) ? TRUE : FALSE;
    case WM_DPICHANGED:
        // The dialog manager scales the dialog; the grid follows afterwards.
        ::PostMessageW(dialog_, kRelayoutMessage, 0, 0);
        return FALSE;
    case kRelayoutMessage:
        grid_->UpdateFonts();
        PlaceGrid();
        return TRUE;
    default:
        return FALSE;
    }
}

void OptionBytesWindow::PlaceGrid()
{
    // 5 pixels in from the left and the top, 5 from the right, and a band of
    // 50 at the bottom for the buttons; pixels of 96 DPI, so that the band
    // still clears the buttons on a larger scale.
    const auto scale = [this](int pixels) { return grid_->Scale(pixels); };
    RECT client{};
    ::GetClientRect(dialog_, &client);
    RECT area{scale(5), scale(5), client.right - scale(5), client.bottom - scale(50) + scale(5)};
    grid_->Place(area);
}

void OptionBytesWindow::CenterOnOwner()
{
    RECT window{};
    ::GetWindowRect(dialog_, &window);
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    const HWND owner = ::GetWindow(dialog_, GW_OWNER);
    RECT around{};
    if (!::GetMonitorInfoW(::MonitorFromWindow(owner ? owner : dialog_, MONITOR_DEFAULTTONEAREST), &monitor))
        return;
    if (!owner || !::IsWindowVisible(owner) || ::IsIconic(owner) || !::GetWindowRect(owner, &around))
        around = monitor.rcWork;
    const int width = window.right - window.left;
    const int height = window.bottom - window.top;
    const RECT& work = monitor.rcWork;
    int left = (around.left + around.right - width) / 2;
    int top = (around.top + around.bottom - height) / 2;
    // Whole on the screen, title bar first.
    left = std::max(static_cast<int>(work.left), std::min(left, static_cast<int>(work.right) - width));
    top = std::max(static_cast<int>(work.top), std::min(top, static_cast<int>(work.bottom) - height));
    ::SetWindowPos(dialog_, nullptr, left, top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

} // namespace velm::win32
