// SPDX-License-Identifier: Apache-2.0
// The option-byte editor's dialog driven as a user would: the test body runs
// the modal dialog, a second thread finds it, selects rows, opens the cell
// editors with the keys, picks or types, and closes it; the image is then
// compared with what the editor itself writes for the same choices.
#include "win32/OptionBytesWindow.h"

#include "OptionBytesEditorDriver.h"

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

using test::EncodedByEditor;
using test::Open;
using test::OptionBytesEditorDriver;
using test::WaitUntil;

// Two chips are used because their layouts differ: the WRP word, for one, starts at byte 24 on the
// first and at byte 12 on the second.
constexpr std::uint16_t kVelmA100 = 0x448;
constexpr std::uint16_t kVelmB200 = 0x413;

std::wstring Text(HWND window)
{
    wchar_t buffer[512] = {};
    ::SendMessageW(window, WM_GETTEXT, std::size(buffer), reinterpret_cast<LPARAM>(buffer));
    return buffer;
}

// Runs the editor modally on this thread while `drive` works it from
// another; returns the dialog's result. A dialog the driver leaves open is a
// failure, and is closed so that the test ends. `trace` names the case on
// the driving thread too: a SCOPED_TRACE reaches only its own thread, and
// most failures are found by the driver.
bool RunDriven(OptionByteImage& image, std::uint16_t chipId, const std::function<void(OptionBytesEditorDriver&)>& drive,
               const std::string& trace = {})
{
    // Lets the driver stop looking as soon as the dialog call has returned, instead of waiting out
    // the full limit for a dialog that never appeared.
    std::atomic<bool> returned = false;
    // The thread has to start first, since the dialog call below blocks until the dialog closes.
    // It uses this function's locals by reference, which the join keeps valid.
    std::thread driver([&] {
        SCOPED_TRACE(trace);
        HWND dialog = nullptr;
        // #32770 is the system's window class for dialogs. The window must also be visible with
        // the grid in place, because the driver looks up the grid and its children once, when
        // constructed.
        const auto open = [&] {
            dialog = ::FindWindowW(L"#32770", L"Option Bytes");
            return dialog && ::IsWindowVisible(dialog) && ::GetDlgItem(dialog, kOptionGridId);
        };
        // The wait also ends on `returned`, so open() is asked again to tell an open dialog from
        // one that has come and gone.
        if (!WaitUntil([&] { return open() || returned; }) || !open()) {
            ADD_FAILURE() << "the editor did not open";
            return;
        }
        OptionBytesEditorDriver editor(dialog);
        // A failed ASSERT in `drive` returns from that function alone, so control still reaches
        // the wait below, which finds the dialog open and closes it.
        drive(editor);
        if (!WaitUntil([&] { return !::IsWindow(dialog); })) {
            ADD_FAILURE() << "the editor is still open";
            ::PostMessageW(dialog, WM_CLOSE, 0, 0);
        }
    });
    const bool accepted = RunOptionBytesDialog(nullptr, image, chipId);
    // Set before the join: a driver still looking for the window would otherwise hold the join up
    // for its whole wait.
    returned = true;
    driver.join();
    return accepted;
}

// The VelmA100 defaults with IWDG_SW cleared and WRP[2] protected (complement
// halves kept right), so that shown values come from the image, not a table.
OptionByteImage EditedA100()
{
    OptionByteImage image = OptionByteImage::DefaultsFor(kVelmA100);
    // Each byte's complement lies two places on. With 0xFF in byte 1, clearing bit 3 gives 0xF7
    // and byte 3 becomes 0x08; with 0xFF in byte 24, clearing bit 2 gives 0xFB and byte 26 becomes
    // 0x04.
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
        const std::string trace = model.name;
        SCOPED_TRACE(trace);
        OptionByteImage image = model.image;
        OptionByteImage copy = model.image;
        const dialog::OptionBytesEditor reference(copy, model.chipId);
        std::vector<std::pair<std::wstring, std::wstring>> expected;
        for (const OptionGroup& group : reference.Groups()) {
            // A group takes a row of its own with an empty value, so a group of three fields gives
            // four rows. Row numbers and field indexes therefore differ.
            expected.emplace_back(Wide(group.title), L"");
            for (const OptionField& field : group.fields)
                expected.emplace_back(Wide(field.name), Wide(field.text));
        }
        const bool accepted = RunDriven(image, model.chipId, [&](OptionBytesEditorDriver& editor) {
            EXPECT_EQ(editor.ColumnTitle(0), L"Name");
            EXPECT_EQ(editor.ColumnTitle(1), L"Function");
            std::vector<std::pair<std::wstring, std::wstring>> shown;
            for (int row = 0; row < editor.RowCount(); ++row)
                shown.emplace_back(editor.Cell(row, 0), editor.Cell(row, 1));
            EXPECT_EQ(shown, expected);

            // The description follows the selection: two lines for a WRP entry.
            const HWND description = ::GetDlgItem(editor.Dialog(), kOptionDescriptionId);
            for (const char* name : {"RDP", "WRP[0]", "WRP[11]"}) {
                // Nothing waits between the selection and the reading of the description: the
                // dialog has to update it while it handles the selection message.
                editor.Select(editor.RowNamed(name));
                int field = 0;
                while (field < reference.FieldCount() && reference.Field(field).name != name)
                    ++field;
                // The search stops at FieldCount when the name is unknown, so the assertion has to
                // come before Field is called with that index.
                ASSERT_LT(field, reference.FieldCount());
                EXPECT_EQ(Text(description), Wide(reference.Field(field).description)) << name;
            }
            editor.Click(IDCANCEL);
        }, trace);
        EXPECT_FALSE(accepted);
    }
}

TEST(OptionBytesWindowTest, TheGridFillsTheDialogAboveTheButtons)
{
    OptionByteImage image = OptionByteImage::DefaultsFor(kVelmA100);
    RunDriven(image, kVelmA100, [](OptionBytesEditorDriver& editor) {
        const HWND dialog = editor.Dialog();
        EXPECT_EQ(Text(dialog), L"Option Bytes");
        // The answer holds the default button's id in its low word and DC_HASDEFID in its high
        // word, so this checks that Enter belongs to OK unless a control takes the key for itself.
        EXPECT_EQ(::SendMessageW(dialog, DM_GETDEFID, 0, 0), MAKELRESULT(IDOK, DC_HASDEFID));
        const LONG_PTR extended = ::GetWindowLongPtrW(dialog, GWL_EXSTYLE);
        EXPECT_TRUE(extended & WS_EX_APPWINDOW);
        const LONG_PTR style = ::GetWindowLongPtrW(dialog, GWL_STYLE);
        EXPECT_TRUE((style & WS_MINIMIZEBOX) && (style & WS_SYSMENU) && (style & WS_CAPTION));

        const auto placed = [dialog](HWND control) {
            // The rectangle is passed as two points, its corners, and mapped from the screen
            // (null) to the dialog's client area, where the margins below are measured.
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
            // These are dialog units, which MapDialogRect turns into pixels by the dialog's font.
            // OK spans 35 to 85 across and Cancel 188 to 238, both 255 to 269 down.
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
        // The division drops the remainder, and the second column takes what is left: a width of
        // 401 gives 100 and 301. The sum must match exactly, since wider columns would bring up a
        // horizontal scroll bar.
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
    // The cases cover each way of opening and each way of committing at least once, not every
    // pairing. Alt+Down goes with PickFromOpenList, as it is the one that opens the list with the
    // cell.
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
        const std::string trace = c.name;
        SCOPED_TRACE(trace);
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
        const bool accepted = RunDriven(image, c.chipId, [&](OptionBytesEditorDriver& editor) {
            const int row = editor.RowNamed(c.field);
            const HWND combo = editor.OpenEditor(row, c.open);
            ASSERT_EQ(combo, editor.ChoiceEditor()) << "a list field takes choices only";
            // Alt+Down opens the list with the cell.
            EXPECT_EQ(::SendMessageW(combo, CB_GETDROPPEDSTATE, 0, 0) != 0, c.open == Open::AltDown);
            ::SendMessageW(combo, CB_SETCURSEL, static_cast<WPARAM>(c.choice), 0);
            // CB_SETCURSEL sends the parent no CBN_SELCHANGE, so the commit has to read the
            // selection from the combo box itself; no earlier notification can have passed it on.
            switch (c.commit) {
            case Commit::Enter:
            // The key is the same as for a closed list, but here the list is down when Enter
            // arrives, and a single press has to close the list and commit the cell.
            case Commit::PickFromOpenList:
                editor.Press(VK_RETURN);
                break;
            case Commit::FocusToOtherRow:
                editor.ClickName(row + 1);
                break;
            case Commit::OkWithCellOpen:
                editor.Click(IDOK);
                // OK closes the dialog, so there is no cell left to read; the comparison of the
                // images below still shows whether the open cell was committed.
                return;
            }
            ASSERT_TRUE(editor.EditorClosed());
            EXPECT_TRUE(::IsWindow(editor.Dialog())) << "committing the cell closed the dialog";
            EXPECT_EQ(editor.Cell(row, 1), Wide(choice));
            editor.Click(IDOK);
        }, trace);
        EXPECT_TRUE(accepted);
        EXPECT_EQ(image, EncodedByEditor(original, c.chipId, {{c.field, choice}}));
        // Guards against a choice that equals the default, with which the comparison above would
        // hold even if nothing were written.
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
    // Only the exact text "1: No Write Protection" lifts the protection in these cases: the same
    // words in lower case, a bare 1, other text and no text at all leave the entry protected.
    const TypedCase cases[] = {
        {kVelmA100, "WRP[3]", 3, "1", true},
        {kVelmA100, "WRP[15]", 15, "1: no write protection", true},
        {kVelmB200, "WRP[11]", 11, "anything", true},
        {kVelmB200, "WRP[0]", 0, "", true},
        {kVelmA100, "WRP[4]", 4, "1: No Write Protection", false},
    };
    for (const TypedCase& c : cases) {
        const std::string trace = std::string(c.field) + " typed '" + c.text + "'";
        SCOPED_TRACE(trace);
        OptionByteImage original = OptionByteImage::DefaultsFor(c.chipId);
        // Start protected, so that the unprotected case changes something too.
        const std::size_t wrp = c.chipId == kVelmA100 ? 24 : 12;
        // For WRP[11] on the second chip, 12 + 11 / 8 is byte 13, 11 % 8 is bit 3, and the
        // complement goes to byte 15. A cleared bit means protected.
        const std::size_t byte = wrp + static_cast<std::size_t>(c.bit / 8);
        original.bytes[byte] &= static_cast<std::uint8_t>(~(1u << (c.bit % 8)));
        original.bytes[byte + 2] = static_cast<std::uint8_t>(~original.bytes[byte]);

        OptionByteImage image = original;
        const bool accepted = RunDriven(image, c.chipId, [&](OptionBytesEditorDriver& editor) {
            const int row = editor.RowNamed(c.field);
            const HWND combo = editor.OpenEditor(row);
            ASSERT_EQ(combo, editor.TextEditor()) << "a WRP entry takes typed text";
            // Typed with the list open: the list follows the text to the
            // choice it begins, and Enter must still keep the text as typed.
            ::SendMessageW(combo, CB_SHOWDROPDOWN, TRUE, 0);
            editor.Type(c.text);
            // Fatal, as Enter commits whatever the field holds: had the list put its own choice
            // there, the checks after it would test another text.
            ASSERT_TRUE(WaitUntil([&] { return Text(combo) == Wide(c.text); }));
            editor.Press(VK_RETURN);
            ASSERT_TRUE(editor.EditorClosed());
            EXPECT_EQ(editor.Cell(row, 1), Wide(c.text));
            editor.Click(IDOK);
        }, trace);
        EXPECT_TRUE(accepted);
        EXPECT_EQ(image, EncodedByEditor(original, c.chipId, {{c.field, c.text}}));
        // The bit is 1 for an unprotected entry, hence the negation. It is checked directly, apart
        // from the comparison with the editor, whose reading of the text could be wrong in the
        // same way.
        const bool bitSet = (image.bytes[byte] >> (c.bit % 8)) & 1;
        EXPECT_EQ(bitSet, !c.protectedAfter);
    }
}

TEST(OptionBytesWindowTest, CancelEscapeAndTheCloseBoxLeaveTheImageAsItWas)
{
    // CloseBox goes through WM_SYSCOMMAND, which the default handling turns into WM_CLOSE; AltF4
    // posts WM_CLOSE itself.
    enum class Close { CancelButton, EscapeOnGrid, CloseBox, AltF4 };
    const std::pair<const char*, Close> ways[] = {{"Cancel", Close::CancelButton},
                                                  {"Escape", Close::EscapeOnGrid},
                                                  {"close box", Close::CloseBox},
                                                  {"system close", Close::AltF4}};
    for (const auto& [name, way] : ways) {
        const std::string trace = name;
        SCOPED_TRACE(trace);
        // Complement halves that OK would rewrite, and an edit in the grid.
        OptionByteImage original = OptionByteImage::DefaultsFor(kVelmA100);
        original.bytes[2] = 0x00;
        original.bytes[27] = 0x12;
        OptionByteImage image = original;
        // In C++17 the default capture cannot take a structured binding, so `way` is copied in by
        // name.
        const bool accepted = RunDriven(image, kVelmA100, [&, way = way](OptionBytesEditorDriver& editor) {
            // Enter on a group row is the grid's too: it must not press OK.
            editor.Select(0);
            // Select does not move the keyboard focus, and Press goes wherever that is.
            ASSERT_TRUE(WaitUntil([&] { return editor.Focus() == editor.List(); }));
            editor.Press(VK_RETURN);
            const int row = editor.RowNamed("WWDG_SW");
            const HWND combo = editor.OpenEditor(row);
            ::SendMessageW(combo, CB_SETCURSEL, 0, 0);
            editor.Press(VK_RETURN);
            ASSERT_TRUE(editor.EditorClosed());
            // Shows that an edit is pending in the grid; without one, an unchanged image would
            // prove nothing about cancelling.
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
        }, trace);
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
    // Two list fields and two typed ones, each kind once with its list closed and once with it
    // open.
    for (const EscapeCase& c : {EscapeCase{"nBOOT1", false}, EscapeCase{"BOR_LEV", true},
                                EscapeCase{"WRP[7]", false}, EscapeCase{"WRP[8]", true}}) {
        const std::string trace = std::string(c.field) + (c.dropped ? " with its list open" : "");
        SCOPED_TRACE(trace);
        const OptionByteImage original = OptionByteImage::DefaultsFor(kVelmA100);
        OptionByteImage image = original;
        const bool accepted = RunDriven(image, kVelmA100, [&](OptionBytesEditorDriver& editor) {
            const int row = editor.RowNamed(c.field);
            const std::wstring before = editor.Cell(row, 1);
            const HWND combo = editor.OpenEditor(row);
            if (combo == editor.TextEditor())
                ::SendMessageW(combo, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"0: Write Protection"));
            else
                ::SendMessageW(combo, CB_SETCURSEL, 0, 0);
            if (c.dropped)
                ::SendMessageW(combo, CB_SHOWDROPDOWN, TRUE, 0);
            // One press has to do with the list open as well: it must close both the list and the
            // cell.
            editor.Press(VK_ESCAPE);
            ASSERT_TRUE(editor.EditorClosed());
            // Only the cell closed: the dialog is open, the value as it was,
            // and the keys are back on the grid.
            EXPECT_TRUE(::IsWindow(editor.Dialog()) && ::IsWindowVisible(editor.Dialog()));
            EXPECT_EQ(editor.Cell(row, 1), before);
            EXPECT_TRUE(WaitUntil([&] { return editor.Focus() == editor.List(); }));
            // OK rather than Cancel, because Cancel would discard a value that had slipped
            // through. With OK it would reach the image and the comparison below would fail.
            editor.Click(IDOK);
        }, trace);
        EXPECT_TRUE(accepted);
        EXPECT_EQ(image, original);
    }
}

} // namespace
} // namespace velm::win32
