// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <windows.h>

#include <commctrl.h>

#include <string>
#include <vector>

namespace velm::dialog {
class OptionBytesEditor;
}

namespace velm::win32 {

// The windows the grid creates in code (the template holds only the buttons).
inline constexpr int kOptionGridId = 1100;         // the list: group rows and field rows
inline constexpr int kOptionDescriptionId = 1101;  // below it: the selected row's description
inline constexpr int kOptionChoiceEditorId = 1102; // in-place drop-down list (choices only)
inline constexpr int kOptionTextEditorId = 1103;   // in-place editable drop-down (typed text too)

// The option-byte editor's property grid: a report-view ListView with a
// bold, shaded row per group and a row per field (name, value), a modified
// value drawn bold, a drop-down placed over the value cell to change it, and
// a description area under the list. What the rows hold and what a field
// takes is the editor's; the grid only shows it and forwards the user's
// choice.
//
// The drop-downs are children of the list, so the dialog never sees their
// keys: Enter commits and Escape cancels the cell edit only. Focus leaving
// the drop-down commits too.
class OptionBytesGrid {
public:
    OptionBytesGrid(HWND dialog, dialog::OptionBytesEditor& editor);
    ~OptionBytesGrid();
    OptionBytesGrid(const OptionBytesGrid&) = delete;
    OptionBytesGrid& operator=(const OptionBytesGrid&) = delete;

    // Creates the windows and fills the rows; false when a window could not
    // be created.
    bool Create();
    // Lays the grid out over `area` (the dialog's client coordinates): the
    // list above, the description area at the bottom.
    void Place(const RECT& area);
    // Builds the grid font anew for the dialog's current DPI.
    void UpdateFonts();
    HWND List() const { return list_; }
    // Pixels of 96 DPI at the dialog's DPI.
    int Scale(int pixels) const;
    void SelectRow(int row);

    bool IsEditing() const { return editRow_ >= 0; }
    // Closes the cell editor; with `commit`, its text goes to the field first.
    void EndEdit(bool commit);

    // The dialog passes on its children's notifications; true when handled
    // (`result` is then the answer).
    bool OnNotify(const NMHDR& header, LRESULT& result);
    bool OnDrawItem(const DRAWITEMSTRUCT& item);

private:
    struct Row {
        int group;
        int field; // -1: the group's own row
    };

    static LRESULT CALLBACK ListProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR id,
                                     DWORD_PTR self);
    static LRESULT CALLBACK CellEditorProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR id,
                                           DWORD_PTR self);
    LRESULT OnListMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    void OnEditorCommand(int id, int code);
    LRESULT OnCustomDraw(NMLVCUSTOMDRAW& draw);
    void PaintGroupRow(HDC dc, int row);

    void Fill();
    void SizeColumns();
    void BeginEdit(int row, bool dropDown);
    void ShowRowValue(int row);
    void ShowDescription(int row);
    int CurrentRow() const;
    bool IsFieldRow(int row) const;

    HWND dialog_;
    dialog::OptionBytesEditor& editor_;
    std::vector<Row> rows_; // one per list item, in list order
    HWND list_ = nullptr;
    HWND description_ = nullptr;
    HWND choiceEditor_ = nullptr; // CBS_DROPDOWNLIST
    HWND textEditor_ = nullptr;   // CBS_DROPDOWN
    HWND textEditorEdit_ = nullptr;
    HFONT font_ = nullptr;
    HFONT boldFont_ = nullptr;
    HIMAGELIST rowHeight_ = nullptr; // an empty image list that sets the rows' height
    std::wstring descriptionName_;
    int descriptionHeight_ = 0;
    int editRow_ = -1;
    HWND activeEditor_ = nullptr;
    bool picked_ = false; // the open list was closed by a choice, not cancelled
};

} // namespace velm::win32
