// SPDX-License-Identifier: Apache-2.0
// The option-byte editor's dialog driven as a user would: the test body runs
// the modal dialog, a second thread finds it, selects rows, opens the cell
// editors with the keys, picks or types, and closes it; the image is then
// compared with what the editor itself writes for the same choices.
#include "win32/OptionBytesWindow.h"

#include "chip/OptionByteImage.h"
#include "dialog/OptionBytesEditor.h"
#include "win32/OptionBytesGrid.h"
#include "win32/WideText.h"

#include <gtest/gtest.h>
#include <windows.h>
#include <commctrl.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace velm::win32 {
namespace {

constexpr std::uint16_t kVelmA100 = 0x448;
constexpr std::uint16_t kVelmB200 = 0x413;

// A bound on every wait, so that a broken dialog fails the test instead of
// hanging it; nothing is asserted about how long anything takes.
bool WaitUntil(const std::function<bool()>& condition)
{
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > giveUp)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

std::wstring Text(HWND window)
{
    wchar_t buffer[512] = {};
    ::SendMessageW(window, WM_GETTEXT, std::size(buffer), reinterpret_cast<LPARAM>(buffer));
    return buffer;
}

// How a cell editor is opened on the selected row.
enum class Open { Enter, F2, AltDown, ClickOnValue };

// What the user sees of the dialog, from the driving thread.
class EditorDriver {
public:
    explicit EditorDriver(HWND dialog)
        : dialog_(dialog)
        , list_(::GetDlgItem(dialog, kOptionGridId))
        , choices_(::GetDlgItem(list_, kOptionChoiceEditorId))
        , typed_(::GetDlgItem(list_, kOptionTextEditorId))
    {
    }

    HWND Dialog() const { return dialog_; }
    HWND List() const { return list_; }
    HWND ChoiceEditor() const { return choices_; }
    HWND TextEditor() const { return typed_; }

    int RowCount() const { return ListView_GetItemCount(list_); }

    std::wstring Cell(int row, int column) const
    {
        wchar_t buffer[256] = {};
        LVITEMW item{};
        item.iSubItem = column;
        item.pszText = buffer;
        item.cchTextMax = static_cast<int>(std::size(buffer));
        ::SendMessageW(list_, LVM_GETITEMTEXTW, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
        return buffer;
    }

    std::wstring ColumnTitle(int column) const
    {
        wchar_t buffer[64] = {};
        LVCOLUMNW header{};
        header.mask = LVCF_TEXT;
        header.pszText = buffer;
        header.cchTextMax = static_cast<int>(std::size(buffer));
        ::SendMessageW(list_, LVM_GETCOLUMNW, static_cast<WPARAM>(column), reinterpret_cast<LPARAM>(&header));
        return buffer;
    }

    int RowNamed(const std::string& name) const
    {
        for (int row = 0; row < RowCount(); ++row) {
            if (Cell(row, 0) == Wide(name))
                return row;
        }
        ADD_FAILURE() << "no row named " << name;
        return -1;
    }

    HWND Focus() const
    {
        GUITHREADINFO info{};
        info.cbSize = sizeof info;
        ::GetGUIThreadInfo(::GetWindowThreadProcessId(dialog_, nullptr), &info);
        return info.hwndFocus;
    }

    // A key pressed where the focus is: through the dialog's message loop,
    // so that the dialog manager decides who gets it, as for a real key.
    void Press(WPARAM key) const
    {
        const HWND target = Focus();
        ASSERT_NE(target, nullptr);
        ::PostMessageW(target, WM_KEYDOWN, key, 1);
        ::PostMessageW(target, WM_KEYUP, key, 0xC0000001);
    }

    // Typed into the focused edit field, over its selected text.
    void Type(const std::string& text) const
    {
        const HWND target = Focus();
        ASSERT_NE(target, nullptr);
        ::SendMessageW(target, EM_SETSEL, 0, -1);
        ::PostMessageW(target, WM_KEYDOWN, VK_DELETE, 1);
        for (const wchar_t character : Wide(text))
            ::PostMessageW(target, WM_CHAR, character, 1);
    }

    void Select(int row) const
    {
        LVITEMW state{};
        state.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
        state.state = LVIS_SELECTED | LVIS_FOCUSED;
        ::SendMessageW(list_, LVM_SETITEMSTATE, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&state));
    }

    // Selects the row and opens its cell editor as `how` says; returns the
    // editor shown.
    HWND OpenEditor(int row, Open how = Open::Enter) const
    {
        Select(row);
        EXPECT_TRUE(WaitUntil([&] { return Focus() == list_; }));
        switch (how) {
        case Open::Enter:
            Press(VK_RETURN);
            break;
        case Open::F2:
            Press(VK_F2);
            break;
        case Open::AltDown:
            // Alt held: a system key, as Windows sends it.
            ::PostMessageW(list_, WM_SYSKEYDOWN, VK_DOWN, 0x20000001);
            break;
        case Open::ClickOnValue: {
            RECT value{};
            value.top = 1;
            value.left = LVIR_BOUNDS;
            ::SendMessageW(list_, LVM_GETSUBITEMRECT, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&value));
            const LPARAM at = MAKELPARAM((value.left + value.right) / 2, (value.top + value.bottom) / 2);
            ::PostMessageW(list_, WM_LBUTTONDOWN, MK_LBUTTON, at);
            ::PostMessageW(list_, WM_LBUTTONUP, 0, at);
            break;
        }
        }
        HWND shown = nullptr;
        EXPECT_TRUE(WaitUntil([&] {
            shown = ::IsWindowVisible(choices_) ? choices_ : ::IsWindowVisible(typed_) ? typed_ : nullptr;
            return shown != nullptr;
        })) << "no cell editor after Enter on row " << row;
        EXPECT_TRUE(::IsWindow(dialog_)) << "Enter on the grid closed the dialog";
        return shown;
    }

    bool EditorClosed() const
    {
        return WaitUntil([&] { return !::IsWindowVisible(choices_) && !::IsWindowVisible(typed_); });
    }

    // A mouse click on the name of a row (which selects it, and takes the
    // focus from an open cell editor).
    void ClickName(int row) const
    {
        RECT name{};
        name.top = 0;
        name.left = LVIR_LABEL;
        ::SendMessageW(list_, LVM_GETITEMRECT, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&name));
        const LPARAM at = MAKELPARAM((name.left + name.right) / 2, (name.top + name.bottom) / 2);
        ::PostMessageW(list_, WM_LBUTTONDOWN, MK_LBUTTON, at);
        ::PostMessageW(list_, WM_LBUTTONUP, 0, at);
    }

    void Click(int button) const { ::SendMessageW(::GetDlgItem(dialog_, button), BM_CLICK, 0, 0); }

private:
    HWND dialog_;
    HWND list_;
    HWND choices_;
    HWND typed_;
};

// Runs the editor modally on this thread while `drive` works it from
// another; returns the dialog's result. A dialog the driver leaves open is a
// failure, and is closed so that the test ends.
bool RunDriven(OptionByteImage& image, std::uint16_t chipId, const std::function<void(EditorDriver&)>& drive)
{
    std::atomic<bool> returned = false;
    std::thread driver([&] {
        HWND dialog = nullptr;
        const auto open = [&] {
            dialog = ::FindWindowW(L"#32770", L"Option Bytes");
            return dialog && ::IsWindowVisible(dialog) && ::GetDlgItem(dialog, kOptionGridId);
        };
        if (!WaitUntil([&] { return open() || returned; }) || !open()) {
            ADD_FAILURE() << "the editor did not open";
            return;
        }
        EditorDriver editor(dialog);
        drive(editor);
        if (!WaitUntil([&] { return !::IsWindow(dialog); })) {
            ADD_FAILURE() << "the editor is still open";
            ::PostMessageW(dialog, WM_CLOSE, 0, 0);
        }
    });
    const bool accepted = RunOptionBytesDialog(nullptr, image, chipId);
    returned = true;
    driver.join();
    return accepted;
}

// What the editor writes into `image` for these field texts, by name.
OptionByteImage Expected(OptionByteImage image, std::uint16_t chipId,
                         const std::vector<std::pair<std::string, std::string>>& texts)
{
    dialog::OptionBytesEditor editor(image, chipId);
    for (const auto& [name, text] : texts) {
        bool found = false;
        for (int field = 0; field < editor.FieldCount(); ++field) {
            if (editor.Field(field).name == name) {
                EXPECT_TRUE(editor.SetFieldText(field, text)) << name << " = " << text;
                found = true;
            }
        }
        EXPECT_TRUE(found) << "no field " << name;
    }
    editor.Apply();
    return image;
}

// The VelmA100 defaults with IWDG_SW cleared and WRP[2] protected (complement
// halves kept right), so that shown values come from the image, not a table.
OptionByteImage EditedA100()
{
    OptionByteImage image = OptionByteImage::DefaultsFor(kVelmA100);
    image.bytes[1] &= static_cast<std::uint8_t>(~0x08);
    image.bytes[3] = static_cast<std::uint8_t>(~image.bytes[1]);
    image.bytes[24] &= static_cast<std::uint8_t>(~0x04);
    image.bytes[26] = static_cast<std::uint8_t>(~image.bytes[24]);
    return image;
}

struct ModelCase {
    const char* name;
    std::uint16_t chipId;
    OptionByteImage image;
};

const ModelCase kModels[] = {
    {"VelmA100 defaults", kVelmA100, OptionByteImage::DefaultsFor(kVelmA100)},
    {"VelmA100 edited", kVelmA100, EditedA100()},
    {"VelmB200 defaults", kVelmB200, OptionByteImage::DefaultsFor(kVelmB200)},
};

TEST(OptionBytesWindowTest, ShowsTheEditorsGroupsAndFieldsInOrderWithTheirValues)
{
    for (const ModelCase& model : kModels) {
        SCOPED_TRACE(model.name);
        OptionByteImage image = model.image;
        OptionByteImage copy = model.image;
        const dialog::OptionBytesEditor reference(copy, model.chipId);
        std::vector<std::pair<std::wstring, std::wstring>> expected;
        for (const OptionGroup& group : reference.Groups()) {
            expected.emplace_back(Wide(group.title), L"");
            for (const OptionField& field : group.fields)
                expected.emplace_back(Wide(field.name), Wide(field.text));
        }
        const bool accepted = RunDriven(image, model.chipId, [&](EditorDriver& editor) {
            EXPECT_EQ(editor.ColumnTitle(0), L"Name");
            EXPECT_EQ(editor.ColumnTitle(1), L"Function");
            std::vector<std::pair<std::wstring, std::wstring>> shown;
            for (int row = 0; row < editor.RowCount(); ++row)
                shown.emplace_back(editor.Cell(row, 0), editor.Cell(row, 1));
            EXPECT_EQ(shown, expected);

            // The description follows the selection: two lines for a WRP entry.
            const HWND description = ::GetDlgItem(editor.Dialog(), kOptionDescriptionId);
            for (const char* name : {"RDP", "WRP[0]", "WRP[11]"}) {
                editor.Select(editor.RowNamed(name));
                int field = 0;
                while (field < reference.FieldCount() && reference.Field(field).name != name)
                    ++field;
                ASSERT_LT(field, reference.FieldCount());
                EXPECT_EQ(Text(description), Wide(reference.Field(field).description)) << name;
            }
            editor.Click(IDCANCEL);
        });
        EXPECT_FALSE(accepted);
    }
}

TEST(OptionBytesWindowTest, TheGridFillsTheDialogAboveTheButtons)
{
    OptionByteImage image = OptionByteImage::DefaultsFor(kVelmA100);
    RunDriven(image, kVelmA100, [](EditorDriver& editor) {
        const HWND dialog = editor.Dialog();
        EXPECT_EQ(Text(dialog), L"Option Bytes");
        EXPECT_EQ(::SendMessageW(dialog, DM_GETDEFID, 0, 0), MAKELRESULT(IDOK, DC_HASDEFID));
        const LONG_PTR extended = ::GetWindowLongPtrW(dialog, GWL_EXSTYLE);
        EXPECT_TRUE(extended & WS_EX_APPWINDOW);
        const LONG_PTR style = ::GetWindowLongPtrW(dialog, GWL_STYLE);
        EXPECT_TRUE((style & WS_MINIMIZEBOX) && (style & WS_SYSMENU) && (style & WS_CAPTION));

        const auto placed = [dialog](HWND control) {
            RECT rect{};
            ::GetWindowRect(control, &rect);
            ::MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&rect), 2);
            return rect;
        };
        RECT client{};
        ::GetClientRect(dialog, &client);
        // At 96 DPI, as the test runs: the pixels as they are.
        const RECT list = placed(editor.List());
        const RECT description = placed(::GetDlgItem(dialog, kOptionDescriptionId));
        EXPECT_EQ(list.left, 5);
        EXPECT_EQ(list.top, 5);
        EXPECT_EQ(list.right, client.right - 5);
        EXPECT_EQ(description.left, 5);
        EXPECT_EQ(description.right, client.right - 5);
        EXPECT_EQ(description.bottom, 5 + client.bottom - 50);
        EXPECT_LT(list.bottom, description.top);

        // The buttons where the template puts them, below the grid.
        for (const auto& [id, x] : {std::pair{IDOK, 35}, std::pair{IDCANCEL, 188}}) {
            RECT expected{x, 255, x + 50, 255 + 14};
            ::MapDialogRect(dialog, &expected);
            const RECT button = placed(::GetDlgItem(dialog, id));
            EXPECT_EQ(button.left, expected.left);
            EXPECT_EQ(button.top, expected.top);
            EXPECT_EQ(button.right, expected.right);
            EXPECT_EQ(button.bottom, expected.bottom);
            EXPECT_GT(button.top, description.bottom);
        }

        // The name column is a quarter of the list's width.
        RECT listClient{};
        ::GetClientRect(editor.List(), &listClient);
        EXPECT_EQ(ListView_GetColumnWidth(editor.List(), 0), listClient.right / 4);
        EXPECT_EQ(ListView_GetColumnWidth(editor.List(), 0) + ListView_GetColumnWidth(editor.List(), 1),
                  listClient.right);
        editor.Click(IDCANCEL);
    });
}

// How an open cell editor's choice is taken.
enum class Commit { Enter, FocusToOtherRow, OkWithCellOpen, PickFromOpenList };

struct ChoiceCase {
    const char* name;
    std::uint16_t chipId;
    const char* field;
    int choice; // index into the field's choices
    Open open;
    Commit commit;
};

TEST(OptionBytesWindowTest, AChoiceMadeInTheCellWritesTheEditorsBytesOnOk)
{
    const ChoiceCase cases[] = {
        {"A100 IWDG_SW by Enter", kVelmA100, "IWDG_SW", 0, Open::Enter, Commit::Enter},
        {"A100 BOR_LEV by another row", kVelmA100, "BOR_LEV", 5, Open::F2, Commit::FocusToOtherRow},
        {"A100 SDK_END by OK", kVelmA100, "SDK_END", 7, Open::ClickOnValue, Commit::OkWithCellOpen},
        {"A100 SDK_STRT from the open list", kVelmA100, "SDK_STRT", 2, Open::AltDown, Commit::PickFromOpenList},
        {"A100 RDP level 1 by Enter", kVelmA100, "RDP", 1, Open::ClickOnValue, Commit::Enter},
        {"B200 nRST_STDBY by Enter", kVelmB200, "nRST_STDBY", 0, Open::Enter, Commit::Enter},
        {"B200 RDP by OK", kVelmB200, "RDP", 1, Open::F2, Commit::OkWithCellOpen},
    };
    for (const ChoiceCase& c : cases) {
        SCOPED_TRACE(c.name);
        const OptionByteImage original = OptionByteImage::DefaultsFor(c.chipId);
        OptionByteImage copy = original;
        const dialog::OptionBytesEditor reference(copy, c.chipId);
        std::string choice;
        for (int field = 0; field < reference.FieldCount(); ++field) {
            if (reference.Field(field).name == c.field)
                choice = reference.Field(field).choices.at(static_cast<std::size_t>(c.choice));
        }
        ASSERT_FALSE(choice.empty());

        OptionByteImage image = original;
        const bool accepted = RunDriven(image, c.chipId, [&](EditorDriver& editor) {
            const int row = editor.RowNamed(c.field);
            const HWND combo = editor.OpenEditor(row, c.open);
            ASSERT_EQ(combo, editor.ChoiceEditor()) << "a list field takes choices only";
            // Alt+Down opens the list with the cell.
            EXPECT_EQ(::SendMessageW(combo, CB_GETDROPPEDSTATE, 0, 0) != 0, c.open == Open::AltDown);
            ::SendMessageW(combo, CB_SETCURSEL, static_cast<WPARAM>(c.choice), 0);
            switch (c.commit) {
            case Commit::Enter:
            case Commit::PickFromOpenList:
                editor.Press(VK_RETURN);
                break;
            case Commit::FocusToOtherRow:
                editor.ClickName(row + 1);
                break;
            case Commit::OkWithCellOpen:
                editor.Click(IDOK);
                return;
            }
            ASSERT_TRUE(editor.EditorClosed());
            EXPECT_TRUE(::IsWindow(editor.Dialog())) << "committing the cell closed the dialog";
            EXPECT_EQ(editor.Cell(row, 1), Wide(choice));
            editor.Click(IDOK);
        });
        EXPECT_TRUE(accepted);
        EXPECT_EQ(image, Expected(original, c.chipId, {{c.field, choice}}));
        EXPECT_NE(image, original);
    }
}

TEST(OptionBytesWindowTest, TypedWriteProtectionTextIsStoredAsTyped)
{
    struct TypedCase {
        std::uint16_t chipId;
        const char* field;
        int bit; // of the WRP word's low half
        const char* text;
        bool protectedAfter;
    };
    const TypedCase cases[] = {
        {kVelmA100, "WRP[3]", 3, "1", true},
        {kVelmA100, "WRP[15]", 15, "1: no write protection", true},
        {kVelmB200, "WRP[11]", 11, "anything", true},
        {kVelmB200, "WRP[0]", 0, "", true},
        {kVelmA100, "WRP[4]", 4, "1: No Write Protection", false},
    };
    for (const TypedCase& c : cases) {
        SCOPED_TRACE(std::string(c.field) + " typed '" + c.text + "'");
        OptionByteImage original = OptionByteImage::DefaultsFor(c.chipId);
        // Start protected, so that the unprotected case changes something too.
        const std::size_t wrp = c.chipId == kVelmA100 ? 24 : 12;
        const std::size_t byte = wrp + static_cast<std::size_t>(c.bit / 8);
        original.bytes[byte] &= static_cast<std::uint8_t>(~(1u << (c.bit % 8)));
        original.bytes[byte + 2] = static_cast<std::uint8_t>(~original.bytes[byte]);

        OptionByteImage image = original;
        const bool accepted = RunDriven(image, c.chipId, [&](EditorDriver& editor) {
            const int row = editor.RowNamed(c.field);
            const HWND combo = editor.OpenEditor(row);
            ASSERT_EQ(combo, editor.TextEditor()) << "a WRP entry takes typed text";
            // Typed with the list open: the list follows the text to the
            // choice it begins, and Enter must still keep the text as typed.
            ::SendMessageW(combo, CB_SHOWDROPDOWN, TRUE, 0);
            editor.Type(c.text);
            ASSERT_TRUE(WaitUntil([&] { return Text(combo) == Wide(c.text); }));
            editor.Press(VK_RETURN);
            ASSERT_TRUE(editor.EditorClosed());
            EXPECT_EQ(editor.Cell(row, 1), Wide(c.text));
            editor.Click(IDOK);
        });
        EXPECT_TRUE(accepted);
        EXPECT_EQ(image, Expected(original, c.chipId, {{c.field, c.text}}));
        const bool bitSet = (image.bytes[byte] >> (c.bit % 8)) & 1;
        EXPECT_EQ(bitSet, !c.protectedAfter);
    }
}

TEST(OptionBytesWindowTest, CancelEscapeAndTheCloseBoxLeaveTheImageAsItWas)
{
    enum class Close { CancelButton, EscapeOnGrid, CloseBox, AltF4 };
    const std::pair<const char*, Close> ways[] = {{"Cancel", Close::CancelButton},
                                                  {"Escape", Close::EscapeOnGrid},
                                                  {"close box", Close::CloseBox},
                                                  {"system close", Close::AltF4}};
    for (const auto& [name, way] : ways) {
        SCOPED_TRACE(name);
        // Complement halves that OK would rewrite, and an edit in the grid.
        OptionByteImage original = OptionByteImage::DefaultsFor(kVelmA100);
        original.bytes[2] = 0x00;
        original.bytes[27] = 0x12;
        OptionByteImage image = original;
        const bool accepted = RunDriven(image, kVelmA100, [&, way = way](EditorDriver& editor) {
            // Enter on a group row is the grid's too: it must not press OK.
            editor.Select(0);
            ASSERT_TRUE(WaitUntil([&] { return editor.Focus() == editor.List(); }));
            editor.Press(VK_RETURN);
            const int row = editor.RowNamed("WWDG_SW");
            const HWND combo = editor.OpenEditor(row);
            ::SendMessageW(combo, CB_SETCURSEL, 0, 0);
            editor.Press(VK_RETURN);
            ASSERT_TRUE(editor.EditorClosed());
            ASSERT_EQ(editor.Cell(row, 1), L"0: hardware watchdog");
            switch (way) {
            case Close::CancelButton:
                editor.Click(IDCANCEL);
                break;
            case Close::EscapeOnGrid:
                editor.Press(VK_ESCAPE);
                break;
            case Close::CloseBox:
                ::PostMessageW(editor.Dialog(), WM_SYSCOMMAND, SC_CLOSE, 0);
                break;
            case Close::AltF4:
                ::PostMessageW(editor.Dialog(), WM_CLOSE, 0, 0);
                break;
            }
        });
        EXPECT_FALSE(accepted);
        EXPECT_EQ(image, original);
    }
}

TEST(OptionBytesWindowTest, EscapeInAnOpenCellClosesOnlyTheCell)
{
    struct EscapeCase {
        const char* field;
        bool dropped;
    };
    for (const EscapeCase& c : {EscapeCase{"nBOOT1", false}, EscapeCase{"BOR_LEV", true},
                                EscapeCase{"WRP[7]", false}, EscapeCase{"WRP[8]", true}}) {
        SCOPED_TRACE(std::string(c.field) + (c.dropped ? " with its list open" : ""));
        const OptionByteImage original = OptionByteImage::DefaultsFor(kVelmA100);
        OptionByteImage image = original;
        const bool accepted = RunDriven(image, kVelmA100, [&](EditorDriver& editor) {
            const int row = editor.RowNamed(c.field);
            const std::wstring before = editor.Cell(row, 1);
            const HWND combo = editor.OpenEditor(row);
            if (combo == editor.TextEditor())
                ::SendMessageW(combo, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"0: Write Protection"));
            else
                ::SendMessageW(combo, CB_SETCURSEL, 0, 0);
            if (c.dropped)
                ::SendMessageW(combo, CB_SHOWDROPDOWN, TRUE, 0);
            editor.Press(VK_ESCAPE);
            ASSERT_TRUE(editor.EditorClosed());
            // Only the cell closed: the dialog is open, the value as it was,
            // and the keys are back on the grid.
            EXPECT_TRUE(::IsWindow(editor.Dialog()) && ::IsWindowVisible(editor.Dialog()));
            EXPECT_EQ(editor.Cell(row, 1), before);
            EXPECT_TRUE(WaitUntil([&] { return editor.Focus() == editor.List(); }));
            editor.Click(IDOK);
        });
        EXPECT_TRUE(accepted);
        EXPECT_EQ(image, original);
    }
}

} // namespace
} // namespace velm::win32
