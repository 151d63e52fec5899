// SPDX-License-Identifier: Apache-2.0
#include "win32/OptionBytesGrid.h"

#include "dialog/DialogTexts.h"
#include "dialog/OptionBytesEditor.h"
#include "win32/WideText.h"
#include "win32/WindowDpi.h"

#include <commctrl.h>

#include <algorithm>

namespace velm::win32 {
namespace {

// The column numbers double as indexes into the titles in Create and as the subitem numbers the
// list reports in clicks and custom draw, so the values must stay 0 and 1 in this order.
constexpr int kNameColumn = 0;
constexpr int kValueColumn = 1;

// RemoveWindowSubclass finds a subclass by procedure and id together, so the WM_NCDESTROY handlers
// must pass the same id that Create used.
constexpr UINT_PTR kListSubclass = 1;
constexpr UINT_PTR kEditorSubclass = 2;

// Posted to the list, so that an edit starts or ends after the click or the
// drop-down's notification that asked for it has been handled.
constexpr UINT kBeginEditMessage = WM_APP + 1; // wParam: row
constexpr UINT kEndEditMessage = WM_APP + 2;   // wParam: row

// The list shows at most this many choices at once when it drops down.
constexpr int kVisibleChoices = 10;

// The system's regular dialog font, with the height, weight and italic flag
// of its menu font, at the window's DPI.
LOGFONTW GridLogFont(HWND window)
{
    using SystemParametersInfoForDpiFunction = BOOL(WINAPI*)(UINT, UINT, PVOID, UINT, UINT);
    // Looked up once and kept for the life of the process. Where the lookup yields null, the test
    // below goes on to the call that takes no DPI.
    static const auto forDpi = reinterpret_cast<SystemParametersInfoForDpiFunction>(
        reinterpret_cast<void (*)()>(User32Function("SystemParametersInfoForDpi")));
    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = sizeof metrics;
    // The structure's size is passed twice, in cbSize and as the second argument. Either call can
    // fail, and found then decides whether the metrics may be read at all.
    bool found = forDpi && forDpi(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0, WindowDpi(window));
    if (!found)
        found = ::SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0);
    LOGFONTW font{};
    if (!found) {
        // Without the metrics: the dialog's own font.
        const auto dialogFont = reinterpret_cast<HFONT>(::SendMessageW(window, WM_GETFONT, 0, 0));
        ::GetObjectW(dialogFont ? dialogFont : ::GetStockObject(DEFAULT_GUI_FONT), sizeof font, &font);
        return font;
    }
    // Face and character set come from the message font; the next three lines replace its height,
    // weight and slant with those of the menu font.
    font = metrics.lfMessageFont;
    font.lfHeight = metrics.lfMenuFont.lfHeight;
    font.lfWeight = metrics.lfMenuFont.lfWeight;
    font.lfItalic = metrics.lfMenuFont.lfItalic;
    return font;
}

// Blends channel by channel in whole numbers, rounding down. With percentOfB = 30, a channel of
// 255 in a and 160 in b gives (255 * 70 + 160 * 30) / 100 = 226. The percentage has to stay within
// 0 to 100 for the result to fit a byte.
COLORREF Mix(COLORREF a, COLORREF b, int percentOfB)
{
    const auto mix = [percentOfB](int x, int y) { return (x * (100 - percentOfB) + y * percentOfB) / 100; };
    return RGB(mix(GetRValue(a), GetRValue(b)), mix(GetGValue(a), GetGValue(b)), mix(GetBValue(a), GetBValue(b)));
}

std::wstring WindowText(HWND window)
{
    // One character more than the reported length, because GetWindowTextW also writes the
    // terminating NUL. The resize then cuts the string to the count really copied, which drops the
    // NUL and covers a reported length larger than the text.
    std::wstring text(static_cast<std::size_t>(::GetWindowTextLengthW(window)) + 1, L'\0');
    text.resize(static_cast<std::size_t>(::GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
    return text;
}

// Whether the message the dialog manager asks about is this key going down.
bool IsKeyDown(LPARAM dialogCodeQuery, WPARAM key)
{
    // WM_GETDLGCODE carries a null lParam when the query is not about a particular message, hence
    // the null check before the fields are read.
    const auto* message = reinterpret_cast<const MSG*>(dialogCodeQuery);
    return message && message->message == WM_KEYDOWN && message->wParam == key;
}

} // namespace

// Creates no window yet. Create has to succeed before any method that touches the list, and Place
// comes after it because it uses the description height that UpdateFonts works out. The editor is
// held by reference and must outlive the grid.
OptionBytesGrid::OptionBytesGrid(HWND dialog, dialog::OptionBytesEditor& editor)
    : dialog_(dialog)
    , editor_(editor)
{
}

OptionBytesGrid::~OptionBytesGrid()
{
    // The windows are gone with the dialog by now; what they drew with is ours.
    if (font_)
        ::DeleteObject(font_);
    if (boldFont_)
        ::DeleteObject(boldFont_);
    // The list has LVS_SHAREIMAGELISTS, so it leaves its image list alone when it is destroyed and
    // this call is what frees it.
    if (rowHeight_)
        ::ImageList_Destroy(rowHeight_);
}

// Builds the list, the description and the two cell editors, then hooks them and fills the rows.
// On false, windows already made stay behind as children of the dialog or of the list and go when
// their parents do. Call it once: Fill appends to rows_ without clearing it.
bool OptionBytesGrid::Create()
{
    const auto instance = reinterpret_cast<HINSTANCE>(::GetWindowLongPtrW(dialog_, GWLP_HINSTANCE));
    const auto id = [](int control) { return reinterpret_cast<HMENU>(static_cast<INT_PTR>(control)); };
    // The windows start with no size, since Place lays them out. WS_CLIPCHILDREN keeps the list
    // from painting over the cell editor, which is its child.
    list_ = ::CreateWindowExW(WS_EX_CLIENTEDGE, WC_LISTVIEWW, L"",
                              WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_CLIPCHILDREN | LVS_REPORT | LVS_SINGLESEL |
                                  LVS_SHOWSELALWAYS | LVS_NOSORTHEADER | LVS_SHAREIMAGELISTS,
                              0, 0, 0, 0, dialog_, id(kOptionGridId), instance, nullptr);
    description_ = ::CreateWindowExW(0, L"STATIC", L"", WS_CHILD | WS_VISIBLE | SS_OWNERDRAW | SS_NOPREFIX, 0, 0, 0,
                                     0, dialog_, id(kOptionDescriptionId), instance, nullptr);
    if (!list_ || !description_)
        return false;
    // Both editors are children of the list, not of the dialog. Cell rectangles in list
    // coordinates therefore position them directly, and their WM_COMMAND notifications arrive in
    // OnListMessage.
    choiceEditor_ = ::CreateWindowExW(0, WC_COMBOBOXW, L"", WS_CHILD | WS_VSCROLL | CBS_DROPDOWNLIST, 0, 0, 0, 0,
                                      list_, id(kOptionChoiceEditorId), instance, nullptr);
    textEditor_ = ::CreateWindowExW(0, WC_COMBOBOXW, L"", WS_CHILD | WS_VSCROLL | CBS_DROPDOWN | CBS_AUTOHSCROLL, 0, 0,
                                    0, 0, list_, id(kOptionTextEditorId), instance, nullptr);
    if (!choiceEditor_ || !textEditor_)
        return false;
    // In a CBS_DROPDOWN combo box the inner edit control has the focus and gets the keys, so that
    // is the window to subclass. The CBS_DROPDOWNLIST box takes the keys itself and is subclassed
    // directly.
    COMBOBOXINFO parts{};
    parts.cbSize = sizeof parts;
    if (!::GetComboBoxInfo(textEditor_, &parts) || !parts.hwndItem)
        return false;
    textEditorEdit_ = parts.hwndItem;

    // First in the tab order, before the buttons of the template.
    ::SetWindowPos(list_, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    ::SetWindowSubclass(list_, &OptionBytesGrid::ListProc, kListSubclass, reinterpret_cast<DWORD_PTR>(this));
    ::SetWindowSubclass(choiceEditor_, &OptionBytesGrid::CellEditorProc, kEditorSubclass,
                        reinterpret_cast<DWORD_PTR>(this));
    ::SetWindowSubclass(textEditorEdit_, &OptionBytesGrid::CellEditorProc, kEditorSubclass,
                        reinterpret_cast<DWORD_PTR>(this));

    // A value cut short by the column shows whole in a tip under the pointer.
    ListView_SetExtendedListViewStyle(list_,
                                      LVS_EX_FULLROWSELECT | LVS_EX_GRIDLINES | LVS_EX_DOUBLEBUFFER | LVS_EX_LABELTIP);
    const std::wstring titles[] = {Wide(dialog::texts::kNameColumn), Wide(dialog::texts::kFunctionColumn)};
    for (int column = kNameColumn; column <= kValueColumn; ++column) {
        LVCOLUMNW header{};
        header.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_SUBITEM;
        header.pszText = const_cast<wchar_t*>(titles[column].c_str());
        // A provisional width; SizeColumns sets the real ones once the list has its size.
        header.cx = 100;
        header.iSubItem = column;
        if (ListView_InsertColumn(list_, column, &header) != column)
            return false;
    }
    // Needs all four windows to exist, since it sends the new font to each of them.
    UpdateFonts();
    Fill();
    return true;
}

// Flattens the groups into rows_: a heading row with field -1, then one row for each of its
// fields. The field number runs on across groups, so groups of 2 and 3 fields give {0,-1} {0,0}
// {0,1} {1,-1} {1,2} {1,3} {1,4}. The editor is asked for fields by that running number, and the
// list's row numbers equal the indexes of rows_.
void OptionBytesGrid::Fill()
{
    const auto& groups = editor_.Groups();
    int field = 0;
    for (int group = 0; group < static_cast<int>(groups.size()); ++group) {
        rows_.push_back({group, -1});
        for (std::size_t n = 0; n < groups[static_cast<std::size_t>(group)].fields.size(); ++n)
            rows_.push_back({group, field++});
    }
    for (int row = 0; row < static_cast<int>(rows_.size()); ++row) {
        const Row& entry = rows_[static_cast<std::size_t>(row)];
        const std::wstring name = Wide(entry.field < 0 ? groups[static_cast<std::size_t>(entry.group)].title
                                                       : editor_.Field(entry.field).name);
        LVITEMW item{};
        item.mask = LVIF_TEXT | LVIF_PARAM;
        item.iItem = row;
        item.pszText = const_cast<wchar_t*>(name.c_str());
        item.lParam = row;
        ListView_InsertItem(list_, &item);
        // Heading rows have no value, and ShowRowValue must not be given their field of -1.
        if (entry.field >= 0)
            ShowRowValue(row);
    }
}

// Makes the regular and bold fonts for the dialog's present DPI and derives the row and
// description heights from them. It can be called again when the DPI changes; Place must follow
// for a new description height to take effect.
void OptionBytesGrid::UpdateFonts()
{
    LOGFONTW logFont = GridLogFont(dialog_);
    const HFONT font = ::CreateFontIndirectW(&logFont);
    logFont.lfWeight = FW_BOLD;
    const HFONT bold = ::CreateFontIndirectW(&logFont);
    // Both fonts or neither: if one fails, the other is freed, and the fonts and heights in use
    // stay as they are.
    if (!font || !bold) {
        if (font)
            ::DeleteObject(font);
        if (bold)
            ::DeleteObject(bold);
        return; // keeps the fonts it has
    }
    for (HWND window : {list_, choiceEditor_, textEditor_, description_})
        ::SendMessageW(window, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
    // The old fonts are deleted only after the windows have been given the new one, so that no
    // window is left drawing with a deleted handle.
    if (font_)
        ::DeleteObject(font_);
    if (boldFont_)
        ::DeleteObject(boldFont_);
    font_ = font;
    boldFont_ = bold;

    TEXTMETRICW metrics{};
    const HDC dc = ::GetDC(list_);
    const HGDIOBJ old = ::SelectObject(dc, font_);
    ::GetTextMetricsW(dc, &metrics);
    ::SelectObject(dc, old);
    ::ReleaseDC(list_, dc);
    // With a line height of 15 and unscaled pixels, the rows become 15 + 8 = 23 high and the
    // description 3 * 15 + 2 * 4 + 2 = 55.
    const int lineHeight = metrics.tmHeight + metrics.tmExternalLeading;

    // Rows tall enough for a drop-down over the value: the list takes its
    // row height from its small images, so an empty list of tall ones.
    const HIMAGELIST rows = ::ImageList_Create(1, lineHeight + ScalePixels(dialog_, 8), ILC_COLOR32, 0, 1);
    if (rows) {
        // The list gets the new image list before the old one is destroyed, because it goes on
        // using the handle it was given.
        ListView_SetImageList(list_, rows, LVSIL_SMALL);
        if (rowHeight_)
            ::ImageList_Destroy(rowHeight_);
        rowHeight_ = rows;
    }
    // The field's name and two lines of its description.
    descriptionHeight_ = 3 * lineHeight + 2 * ScalePixels(dialog_, 4) + 2;
}

// Puts the description at the bottom of the area and gives the list what is left above the gap.
// For an area 300 high, a description of 55 and a gap of 4, the list gets 241.
void OptionBytesGrid::Place(const RECT& area)
{
    // An open editor was placed over a cell's old position, so the edit is committed and closed
    // before anything moves.
    EndEdit(true);
    const int width = area.right - area.left;
    const int gap = ScalePixels(dialog_, 4);
    // In an area too low for the description the difference would be negative; the list then gets
    // no height.
    const int listHeight = std::max(0, static_cast<int>(area.bottom - area.top) - descriptionHeight_ - gap);
    ::MoveWindow(list_, area.left, area.top, width, listHeight, TRUE);
    ::MoveWindow(description_, area.left, area.bottom - descriptionHeight_, width, descriptionHeight_, TRUE);
    SizeColumns();
}

void OptionBytesGrid::SizeColumns()
{
    // The name column takes a quarter of what the list shows (without its
    // scroll bar), the value column the rest.
    RECT client{};
    ::GetClientRect(list_, &client);
    const int width = client.right - client.left;
    ListView_SetColumnWidth(list_, kNameColumn, width / 4);
    // The remainder rather than three quarters, so that rounding loses no pixel: a width of 402
    // splits into 100 and 302.
    ListView_SetColumnWidth(list_, kValueColumn, width - width / 4);
}

int OptionBytesGrid::Scale(int pixels) const
{
    return ScalePixels(dialog_, pixels);
}

// Ignores a row out of range. Selecting a row makes the list send LVN_ITEMCHANGED, through which
// OnNotify updates the description.
void OptionBytesGrid::SelectRow(int row)
{
    if (row < 0 || row >= static_cast<int>(rows_.size()))
        return;
    ListView_SetItemState(list_, row, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
    ListView_EnsureVisible(list_, row, FALSE);
}

int OptionBytesGrid::CurrentRow() const
{
    // Gives -1 when no row is selected. IsFieldRow, BeginEdit and ShowDescription accept that
    // value, so callers pass it on unchecked.
    return ListView_GetNextItem(list_, -1, LVNI_SELECTED);
}

bool OptionBytesGrid::IsFieldRow(int row) const
{
    return row >= 0 && row < static_cast<int>(rows_.size()) && rows_[static_cast<std::size_t>(row)].field >= 0;
}

// The row must be a field row: its field number goes to the editor without a check.
void OptionBytesGrid::ShowRowValue(int row)
{
    const std::wstring value = Wide(editor_.FieldText(rows_[static_cast<std::size_t>(row)].field));
    ListView_SetItemText(list_, row, kValueColumn, const_cast<wchar_t*>(value.c_str()));
    ListView_RedrawItems(list_, row, row);
}

// A heading row shows its title with no text, and a row out of range, such as -1 for no selection,
// empties both.
void OptionBytesGrid::ShowDescription(int row)
{
    std::string name;
    std::string text;
    if (row >= 0 && row < static_cast<int>(rows_.size())) {
        const Row& entry = rows_[static_cast<std::size_t>(row)];
        if (entry.field < 0) {
            name = editor_.Groups()[static_cast<std::size_t>(entry.group)].title;
        } else {
            name = editor_.Field(entry.field).name;
            text = editor_.Field(entry.field).description;
        }
    }
    // The window's text is the description itself (what a screen reader
    // reads); the name is drawn above it.
    descriptionName_ = Wide(name);
    ::SetWindowTextW(description_, Wide(text).c_str());
    ::InvalidateRect(description_, nullptr, TRUE);
}

// Opens an editor over the value of a field row; other rows are ignored. Fields that accept typed
// text use the combo box with an edit part, the others the pure list. The box is filled, placed
// and sized while hidden, then shown and focused.
void OptionBytesGrid::BeginEdit(int row, bool dropDown)
{
    if (!IsFieldRow(row))
        return;
    // The same two combo boxes serve all rows, so an edit still open is committed before its box
    // is refilled.
    EndEdit(true);
    const int fieldIndex = rows_[static_cast<std::size_t>(row)].field;
    const OptionField& field = editor_.Field(fieldIndex);
    const HWND combo = field.acceptsTypedText ? textEditor_ : choiceEditor_;
    ::SendMessageW(combo, CB_RESETCONTENT, 0, 0);
    for (const std::string& choice : field.choices)
        ::SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(Wide(choice).c_str()));
    const std::string& text = editor_.FieldText(fieldIndex);
    const auto choice = std::find(field.choices.begin(), field.choices.end(), text);
    // An index of -1 clears the selection. If the list editor is then left without a pick, EndEdit
    // finds no valid index and keeps the field's value.
    const WPARAM index = choice == field.choices.end() ? static_cast<WPARAM>(-1)
                                                       : static_cast<WPARAM>(choice - field.choices.begin());
    ::SendMessageW(combo, CB_SETCURSEL, index, 0);
    // The text is set after CB_SETCURSEL, which would otherwise overwrite it with the selected
    // choice or clear it. Selecting all of it lets typing replace the value.
    if (field.acceptsTypedText) {
        ::SetWindowTextW(combo, Wide(text).c_str());
        ::SendMessageW(combo, CB_SETEDITSEL, 0, MAKELPARAM(0, -1));
    }
    // A field without choices still counts as one line and one with 25 stops at 10. The count also
    // sizes the drop-down below.
    const int visible = std::clamp(static_cast<int>(field.choices.size()), 1, kVisibleChoices);
    ::SendMessageW(combo, CB_SETMINVISIBLE, static_cast<WPARAM>(visible), 0);

    // This may scroll the list, so it has to come before the cell's rectangle is read.
    SelectRow(row);
    RECT cell{};
    ListView_GetSubItemRect(list_, row, kValueColumn, LVIR_BOUNDS, &cell);
    const int cellHeight = cell.bottom - cell.top;
    // The closed drop-down fills the cell: its height follows the height of
    // its selection field, which is set to what is left inside the frame.
    ::SetWindowPos(combo, HWND_TOP, cell.left, cell.top, cell.right - cell.left, cellHeight * (visible + 1),
                   SWP_NOACTIVATE);
    // Measures the closed box and takes the excess off its selection field. A box 27 high over a
    // cell of 24 with a field of 21 has an excess of 3, so the field becomes 18. The second pass
    // corrects what the first left over; a field that would shrink below 1 is left alone.
    for (int attempt = 0; attempt < 2; ++attempt) {
        RECT shown{};
        ::GetWindowRect(combo, &shown);
        const auto itemHeight =
            static_cast<int>(::SendMessageW(combo, CB_GETITEMHEIGHT, static_cast<WPARAM>(-1), 0));
        const int excess = (shown.bottom - shown.top) - cellHeight;
        if (excess == 0 || itemHeight - excess < 1)
            break;
        ::SendMessageW(combo, CB_SETITEMHEIGHT, static_cast<WPARAM>(-1), itemHeight - excess);
    }
    // From here the edit counts as open, because EndEdit does nothing while editRow_ is negative.
    // This must be set before the box gets the focus, so that losing it again ends the edit.
    editRow_ = row;
    activeEditor_ = combo;
    picked_ = false;
    ::ShowWindow(combo, SW_SHOW);
    ::SetFocus(field.acceptsTypedText ? textEditorEdit_ : combo);
    if (dropDown)
        ::SendMessageW(combo, CB_SHOWDROPDOWN, TRUE, 0);
}

// Closes the open editor, storing its value first if commit is true; without an open edit it does
// nothing. Enter, a loss of focus, scrolling and layout all come here, so a second call for the
// same edit has to be harmless.
void OptionBytesGrid::EndEdit(bool commit)
{
    if (editRow_ < 0)
        return;
    // Cleared first: hiding the editor takes its focus, and that comes back
    // here as a commit.
    const int row = editRow_;
    const HWND combo = activeEditor_;
    editRow_ = -1;
    activeEditor_ = nullptr;
    if (commit) {
        const int fieldIndex = rows_[static_cast<std::size_t>(row)].field;
        const OptionField& field = editor_.Field(fieldIndex);
        bool chosen = true;
        std::string text;
        if (combo == choiceEditor_) {
            const auto index = static_cast<int>(::SendMessageW(combo, CB_GETCURSEL, 0, 0));
            // CB_GETCURSEL gives a negative value when nothing is selected; the field then keeps
            // its text.
            chosen = index >= 0 && index < static_cast<int>(field.choices.size());
            if (chosen)
                text = field.choices[static_cast<std::size_t>(index)];
        } else {
            // As typed: "1" stays "1" (protected), never completed to a choice.
            text = Utf8(WindowText(combo));
        }
        // Unchanged text is not sent to the editor. If SetFieldText returns false, the row is not
        // redrawn with a new value.
        if (chosen && text != editor_.FieldText(fieldIndex) && editor_.SetFieldText(fieldIndex, text))
            ShowRowValue(row);
    }
    // Read before the box is hidden. The focus returns to the list only if the editor still had
    // it; when the user has clicked another control, it stays there.
    const HWND focus = ::GetFocus();
    const bool hadFocus = focus == combo || ::IsChild(combo, focus);
    ::SendMessageW(combo, CB_SHOWDROPDOWN, FALSE, 0);
    if (hadFocus)
        ::SetFocus(list_);
    ::ShowWindow(combo, SW_HIDE);
}

// Receives the notifications of both cell editors, forwarded from the list's WM_COMMAND.
void OptionBytesGrid::OnEditorCommand(int id, int code)
{
    if (id != kOptionChoiceEditorId && id != kOptionTextEditorId)
        return;
    switch (code) {
    case CBN_DROPDOWN:
        // Each opening starts without a pick, so closing the list without choosing does not end
        // the edit.
        picked_ = false;
        break;
    case CBN_SELENDOK:
        // CBN_SELENDOK comes before CBN_CLOSEUP, so the pick is noted here and acted on there.
        picked_ = true;
        break;
    case CBN_CLOSEUP:
        // A choice picked from the open list is the edit's end.
        if (picked_ && editRow_ >= 0)
            ::PostMessageW(list_, kEndEditMessage, static_cast<WPARAM>(editRow_), 0);
        picked_ = false;
        break;
    case CBN_KILLFOCUS:
        EndEdit(true);
        break;
    default:
        break;
    }
}

// Returns false for notifications of other windows and for codes not handled here, leaving them to
// the caller. When it returns true, result is the answer for the list.
bool OptionBytesGrid::OnNotify(const NMHDR& header, LRESULT& result)
{
    if (header.hwndFrom != list_)
        return false;
    result = 0;
    switch (header.code) {
    case NM_CUSTOMDRAW:
        // The const is cast away because custom draw passes a structure that the handler may
        // change.
        result = OnCustomDraw(*reinterpret_cast<NMLVCUSTOMDRAW*>(const_cast<NMHDR*>(&header)));
        return true;
    case LVN_ITEMCHANGED: {
        const auto& change = reinterpret_cast<const NMLISTVIEW&>(header);
        // Reacts only when the selected bit itself flips, not to changes of focus alone. The
        // current row is asked for afresh, so a deselection that leaves nothing selected clears
        // the description.
        if ((change.uChanged & LVIF_STATE) && ((change.uOldState ^ change.uNewState) & LVIS_SELECTED))
            ShowDescription(CurrentRow());
        return true;
    }
    case NM_CLICK:
    case NM_DBLCLK: {
        // A click on a value, or a double click anywhere on the row, edits it.
        const auto& click = reinterpret_cast<const NMITEMACTIVATE&>(header);
        // The message is posted, so BeginEdit runs after the list has finished with the click and
        // its focus changes.
        if (IsFieldRow(click.iItem) && (click.iSubItem == kValueColumn || header.code == NM_DBLCLK))
            ::PostMessageW(list_, kBeginEditMessage, static_cast<WPARAM>(click.iItem), 0);
        return true;
    }
    default:
        return false;
    }
}

LRESULT OptionBytesGrid::OnCustomDraw(NMLVCUSTOMDRAW& draw)
{
    const auto row = static_cast<int>(draw.nmcd.dwItemSpec);
    switch (draw.nmcd.dwDrawStage) {
    case CDDS_PREPAINT:
        // Asks for a call for each item and for one after the whole list is painted, when the
        // group rows are drawn.
        return CDRF_NOTIFYITEMDRAW | CDRF_NOTIFYPOSTPAINT;
    case CDDS_ITEMPREPAINT:
        // A group row spans both columns; it is painted whole once the list
        // (its grid lines included) has been drawn.
        return IsFieldRow(row) ? CDRF_NOTIFYSUBITEMDRAW : CDRF_SKIPDEFAULT;
    case CDDS_ITEMPREPAINT | CDDS_SUBITEM: {
        // The value of a modified field is drawn bold. The font is selected for both columns,
        // because the device context could still hold the bold one from an earlier cell.
        const bool modified = draw.iSubItem == kValueColumn && IsFieldRow(row) &&
                              editor_.IsFieldModified(rows_[static_cast<std::size_t>(row)].field);
        ::SelectObject(draw.nmcd.hdc, modified ? boldFont_ : font_);
        return CDRF_NEWFONT;
    }
    case CDDS_POSTPAINT: {
        const int first = ListView_GetTopIndex(list_);
        // The count per page covers only fully visible rows, so the range runs past it to include
        // a row cut off at the bottom. With top row 3, 10 per page and 12 rows, min(14, 11) ends
        // it at 11.
        const int last = std::min(first + ListView_GetCountPerPage(list_) + 1, static_cast<int>(rows_.size()) - 1);
        for (int shown = std::max(first, 0); shown <= last; ++shown) {
            if (!IsFieldRow(shown))
                PaintGroupRow(draw.nmcd.hdc, shown);
        }
        return CDRF_DODEFAULT;
    }
    default:
        return CDRF_DODEFAULT;
    }
}

// Paints a heading across the full row: the highlight colours when it is selected and the list has
// the focus, a darker blend when it is only selected, and a light blend otherwise.
void OptionBytesGrid::PaintGroupRow(HDC dc, int row)
{
    RECT bounds{};
    if (!ListView_GetItemRect(list_, row, &bounds, LVIR_BOUNDS))
        return;
    RECT client{};
    ::GetClientRect(list_, &client);
    // Carries the band on to the right edge of the list where the columns end short of it.
    bounds.right = std::max(bounds.right, client.right);
    const bool selected = ListView_GetItemState(list_, row, LVIS_SELECTED) != 0;
    const bool focused = ::GetFocus() == list_;
    const COLORREF window = ::GetSysColor(COLOR_WINDOW);
    const COLORREF shadow = ::GetSysColor(COLOR_BTNSHADOW);
    COLORREF back = Mix(window, shadow, 30);
    COLORREF text = ::GetSysColor(COLOR_WINDOWTEXT);
    if (selected && focused) {
        back = ::GetSysColor(COLOR_HIGHLIGHT);
        text = ::GetSysColor(COLOR_HIGHLIGHTTEXT);
    } else if (selected) {
        back = Mix(window, shadow, 55);
    }
    const HBRUSH brush = ::CreateSolidBrush(back);
    ::FillRect(dc, &bounds, brush);
    ::DeleteObject(brush);

    const std::wstring title = Wide(editor_.Groups()[static_cast<std::size_t>(rows_[static_cast<std::size_t>(row)].group)].title);
    RECT textArea = bounds;
    textArea.left += ScalePixels(list_, 6);
    const HGDIOBJ old = ::SelectObject(dc, boldFont_);
    ::SetBkMode(dc, TRANSPARENT);
    ::SetTextColor(dc, text);
    ::DrawTextW(dc, title.c_str(), static_cast<int>(title.size()), &textArea,
                DT_SINGLELINE | DT_VCENTER | DT_END_ELLIPSIS | DT_NOPREFIX);
    ::SelectObject(dc, old);
    if (selected && focused && (ListView_GetItemState(list_, row, LVIS_FOCUSED) & LVIS_FOCUSED))
        ::DrawFocusRect(dc, &bounds);
}

// Draws the owner-drawn description: frame, bold name, then the text wrapped below it. False means
// the item belongs to another control.
bool OptionBytesGrid::OnDrawItem(const DRAWITEMSTRUCT& item)
{
    if (item.hwndItem != description_)
        return false;
    const HDC dc = item.hDC;
    RECT area = item.rcItem;
    ::FillRect(dc, &area, ::GetSysColorBrush(COLOR_BTNFACE));
    ::DrawEdge(dc, &area, BDR_SUNKENOUTER, BF_RECT);
    const int padding = ScalePixels(description_, 4);
    ::InflateRect(&area, -padding, -padding);
    ::SetBkMode(dc, TRANSPARENT);
    ::SetTextColor(dc, ::GetSysColor(COLOR_WINDOWTEXT));

    const HGDIOBJ old = ::SelectObject(dc, boldFont_);
    RECT nameArea = area;
    // DrawTextW returns the height of the text drawn, which is where the description starts.
    const int nameHeight = ::DrawTextW(dc, descriptionName_.c_str(), static_cast<int>(descriptionName_.size()),
                                       &nameArea, DT_SINGLELINE | DT_END_ELLIPSIS | DT_NOPREFIX);
    area.top += nameHeight;
    ::SelectObject(dc, font_);
    const std::wstring text = WindowText(description_);
    ::DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &area, DT_WORDBREAK | DT_EDITCONTROL | DT_NOPREFIX);
    ::SelectObject(dc, old);
    return true;
}

LRESULT CALLBACK OptionBytesGrid::ListProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR,
                                           DWORD_PTR self)
{
    return reinterpret_cast<OptionBytesGrid*>(self)->OnListMessage(window, message, wParam, lParam);
}

LRESULT OptionBytesGrid::OnListMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    // Cases that break go on to DefSubclassProc, so the list still does its own work; those that
    // return 0 keep the message from it.
    switch (message) {
    case WM_GETDLGCODE:
        // Enter on the grid edits the field rather than pressing OK (and on
        // a group row does nothing): OK is never pressed by accident while
        // the user walks the rows.
        if (IsKeyDown(lParam, VK_RETURN))
            return ::DefSubclassProc(window, message, wParam, lParam) | DLGC_WANTMESSAGE;
        break;
    case WM_KEYDOWN:
        if (wParam == VK_RETURN || wParam == VK_F2 || wParam == VK_F4) {
            // F4 also drops the choices down. BeginEdit checks the row, so on a heading, or with
            // nothing selected, the key is used up without effect.
            BeginEdit(CurrentRow(), wParam == VK_F4);
            return 0;
        }
        break;
    case WM_SYSKEYDOWN:
        // Alt+Down arrives as a system key. On a heading row it is passed on to the list.
        if (wParam == VK_DOWN && IsFieldRow(CurrentRow())) {
            BeginEdit(CurrentRow(), true);
            return 0;
        }
        break;
    case WM_CHAR:
        if (wParam == L'\r')
            return 0; // the Enter that opened the editor
        break;
    case WM_COMMAND:
        // For a control's notification lParam is the control's handle, which tells the two editors
        // from other senders.
        if (reinterpret_cast<HWND>(lParam) == choiceEditor_ || reinterpret_cast<HWND>(lParam) == textEditor_) {
            OnEditorCommand(LOWORD(wParam), HIWORD(wParam));
            return 0;
        }
        break;
    case WM_NOTIFY:
        // A column being resized would leave the editor where it was.
        if (const auto* header = reinterpret_cast<const NMHDR*>(lParam);
            header && (header->code == HDN_BEGINTRACKW || header->code == HDN_BEGINTRACKA))
            EndEdit(true);
        break;
    case WM_VSCROLL:
    case WM_HSCROLL:
    case WM_MOUSEWHEEL:
        // The editor does not scroll with the rows.
        EndEdit(true);
        break;
    case kBeginEditMessage:
        BeginEdit(static_cast<int>(wParam), false);
        return 0;
    case kEndEditMessage:
        // The message was posted, so the edit it meant may have ended and another begun; the row
        // number keeps it from closing an edit on a different row.
        if (static_cast<int>(wParam) == editRow_)
            EndEdit(true);
        return 0;
    case WM_NCDESTROY:
        ::RemoveWindowSubclass(window, &OptionBytesGrid::ListProc, kListSubclass);
        break;
    default:
        break;
    }
    return ::DefSubclassProc(window, message, wParam, lParam);
}

// Serves the list editor's combo box itself and the inner edit of the text editor, so window is
// not necessarily the combo box. EndEdit works from activeEditor_ instead.
LRESULT CALLBACK OptionBytesGrid::CellEditorProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR,
                                                 DWORD_PTR self)
{
    auto* grid = reinterpret_cast<OptionBytesGrid*>(self);
    switch (message) {
    case WM_GETDLGCODE:
        // Enter and Escape belong to the cell: they must not reach the
        // dialog as OK or Cancel.
        if (IsKeyDown(lParam, VK_RETURN) || IsKeyDown(lParam, VK_ESCAPE))
            return ::DefSubclassProc(window, message, wParam, lParam) | DLGC_WANTMESSAGE;
        break;
    case WM_KEYDOWN:
        if (wParam == VK_RETURN || wParam == VK_ESCAPE) {
            // Enter commits and Escape discards, leaving the field as it was.
            grid->EndEdit(wParam == VK_RETURN);
            return 0;
        }
        break;
    case WM_CHAR:
        if (wParam == L'\r' || wParam == L'\x1B')
            return 0; // handled as keys; an edit control would only beep
        break;
    case WM_NCDESTROY:
        ::RemoveWindowSubclass(window, &OptionBytesGrid::CellEditorProc, kEditorSubclass);
        break;
    default:
        break;
    }
    return ::DefSubclassProc(window, message, wParam, lParam);
}

} // namespace velm::win32
