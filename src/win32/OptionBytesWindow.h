// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "chip/OptionByteImage.h"

#include <windows.h>

#include <cstdint>
#include <memory>

namespace velm::dialog {
class OptionBytesEditor;
}

namespace velm::win32 {

class OptionBytesGrid;

// Runs the option-byte editor for the model `chipId` over `image`, modal to
// `owner`. True on OK, after the edits went into the image; Cancel, Escape
// and the close box leave the image exactly as it was.
bool RunOptionBytesDialog(HWND owner, OptionByteImage& image, std::uint16_t chipId);

// The editor's dialog (its template holds the buttons): the grid over the
// editor's rows, laid out in the space above the buttons; OK applies the
// editor to the image, everything else that closes it does not.
class OptionBytesWindow {
public:
    explicit OptionBytesWindow(dialog::OptionBytesEditor& editor);
    ~OptionBytesWindow();
    OptionBytesWindow(const OptionBytesWindow&) = delete;
    OptionBytesWindow& operator=(const OptionBytesWindow&) = delete;

    // The dialog procedure; WM_INITDIALOG's lParam is the OptionBytesWindow.
    static INT_PTR CALLBACK DialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

private:
    INT_PTR OnMessage(UINT message, WPARAM wParam, LPARAM lParam);
    INT_PTR OnInitDialog();
    void PlaceGrid();
    void CenterOnOwner();

    dialog::OptionBytesEditor& editor_;
    HWND dialog_ = nullptr;
    std::unique_ptr<OptionBytesGrid> grid_;
};

} // namespace velm::win32
