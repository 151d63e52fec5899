// SPDX-License-Identifier: Apache-2.0
#include "OptionBytesEditorDriver.h"

#include "dialog/OptionBytesEditor.h"
#include "win32/OptionBytesGrid.h"
#include "win32/WideText.h"

#include <commctrl.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <iterator>
#include <thread>

namespace velm::win32::test {
namespace {

// A marker posted behind the inputs: once the dialog's thread takes it from
// its queue, every message before it has been handled.
UINT SettleMessage()
{
    // The registered number is the same for the same string and lies outside the WM_USER and
    // WM_APP ranges, so it cannot clash with the dialog's own messages.
    static const UINT message = ::RegisterWindowMessageW(L"VelmVovOvav.OptionBytesEditorDriver.Settle");
    return message;
}

// A hook procedure gets no context pointer, so these counters are shared by every driver in the
// process. They only rise: a later driver's first marker is above any number already taken, and 0
// means none yet.
std::atomic<WPARAM> lastMarkerTaken{0};
std::atomic<WPARAM> lastMarkerPosted{0};

LRESULT CALLBACK OnMessageTaken(int code, WPARAM removed, LPARAM message)
{
    // A PeekMessage that leaves the message in the queue reaches the hook too; counting it would
    // report the marker before it was taken.
    if (code == HC_ACTION && removed == PM_REMOVE) {
        const auto& taken = *reinterpret_cast<const MSG*>(message);
        if (taken.message == SettleMessage())
            lastMarkerTaken = taken.wParam;
    }
    return ::CallNextHookEx(nullptr, code, removed, message);
}

} // namespace

bool WaitUntil(const std::function<bool()>& condition)
{
    // The clock is looked at only after the condition has failed, so one that already holds
    // returns without sleeping.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > giveUp)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

OptionByteImage EncodedByEditor(OptionByteImage image, std::uint16_t chipId,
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
        // A misspelled name fails here; otherwise the unedited image would be returned as if it
        // held the requested text.
        EXPECT_TRUE(found) << "no field " << name;
    }
    editor.Apply();
    return image;
}

// The initialisers run in the order the members are declared: list_ has to come before the two
// editors, which are looked up as its children. The hook needs no module handle because the
// dialog's thread belongs to this process.
OptionBytesEditorDriver::OptionBytesEditorDriver(HWND dialog)
    : dialog_(dialog)
    , list_(::GetDlgItem(dialog, kOptionGridId))
    , choices_(::GetDlgItem(list_, kOptionChoiceEditorId))
    , typed_(::GetDlgItem(list_, kOptionTextEditorId))
    , retrieved_(::SetWindowsHookExW(WH_GETMESSAGE, &OnMessageTaken, nullptr,
                                     ::GetWindowThreadProcessId(dialog, nullptr)))
{
    EXPECT_NE(retrieved_, nullptr) << "no message hook on the dialog's thread: error " << ::GetLastError();
    Settle();
}

OptionBytesEditorDriver::~OptionBytesEditorDriver()
{
    if (retrieved_)
        ::UnhookWindowsHookEx(retrieved_);
}

bool OptionBytesEditorDriver::Settle() const
{
    if (!retrieved_)
        return false;
    // Three rounds: a key's handling posts its WM_CHAR behind the first
    // marker, and a closing list posts the edit's end behind that.
    for (int round = 0; round < 3; ++round) {
        // Markers go out one at a time, so the second is queued behind whatever was posted while
        // the first was still waiting.
        const WPARAM marker = ++lastMarkerPosted;
        if (!::PostMessageW(dialog_, SettleMessage(), marker, 0))
            return !::IsWindow(dialog_);
        // Watching the window as well ends the wait at once when a key has closed the dialog,
        // instead of after the full 20 seconds.
        if (!WaitUntil([&] { return lastMarkerTaken >= marker || !::IsWindow(dialog_); })) {
            ADD_FAILURE() << "the editor's thread did not take its messages";
            return false;
        }
        if (!::IsWindow(dialog_))
            return true;
    }
    return true;
}

int OptionBytesEditorDriver::RowCount() const
{
    return ListView_GetItemCount(list_);
}

std::wstring OptionBytesEditorDriver::Cell(int row, int column) const
{
    wchar_t buffer[256] = {};
    LVITEMW item{};
    item.iSubItem = column;
    item.pszText = buffer;
    item.cchTextMax = static_cast<int>(std::size(buffer));
    ::SendMessageW(list_, LVM_GETITEMTEXTW, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
    return buffer;
}

std::wstring OptionBytesEditorDriver::ColumnTitle(int column) const
{
    wchar_t buffer[64] = {};
    LVCOLUMNW header{};
    header.mask = LVCF_TEXT;
    header.pszText = buffer;
    header.cchTextMax = static_cast<int>(std::size(buffer));
    ::SendMessageW(list_, LVM_GETCOLUMNW, static_cast<WPARAM>(column), reinterpret_cast<LPARAM>(&header));
    return buffer;
}

int OptionBytesEditorDriver::RowNamed(const std::string& name) const
{
    for (int row = 0; row < RowCount(); ++row) {
        if (Cell(row, 0) == Wide(name))
            return row;
    }
    ADD_FAILURE() << "no row named " << name;
    return -1;
}

HWND OptionBytesEditorDriver::Focus() const
{
    // GetFocus answers for the calling thread only, hence the query by thread. Without cbSize the
    // call fails, and the zeroed structure then gives null.
    GUITHREADINFO info{};
    info.cbSize = sizeof info;
    ::GetGUIThreadInfo(::GetWindowThreadProcessId(dialog_, nullptr), &info);
    return info.hwndFocus;
}

void OptionBytesEditorDriver::Press(WPARAM key) const
{
    // Both messages go to the window focused before the key, even if the key down moves the focus.
    // In the key-up value, 1 is the repeat count and the top two bits mark a key that was down and
    // is released.
    const HWND target = Focus();
    ASSERT_NE(target, nullptr);
    ::PostMessageW(target, WM_KEYDOWN, key, 1);
    ::PostMessageW(target, WM_KEYUP, key, 0xC0000001);
    Settle();
}

void OptionBytesEditorDriver::Type(const std::string& text) const
{
    // The selection is sent, so it is in place before the posted Delete is handled. Delete empties
    // the field first, so an empty text leaves it empty instead of unchanged.
    const HWND target = Focus();
    ASSERT_NE(target, nullptr);
    ::SendMessageW(target, EM_SETSEL, 0, -1);
    ::PostMessageW(target, WM_KEYDOWN, VK_DELETE, 1);
    for (const wchar_t character : Wide(text))
        ::PostMessageW(target, WM_CHAR, character, 1);
    Settle();
}

void OptionBytesEditorDriver::Select(int row) const
{
    LVITEMW state{};
    state.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
    state.state = LVIS_SELECTED | LVIS_FOCUSED;
    ::SendMessageW(list_, LVM_SETITEMSTATE, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&state));
}

HWND OptionBytesEditorDriver::OpenEditor(int row, Open how) const
{
    Select(row);
    // Press posts to whatever has the focus, so the key has to wait until that is the grid.
    EXPECT_TRUE(WaitUntil([&] { return Focus() == list_; }));
    switch (how) {
    case Open::Enter:
        Press(VK_RETURN);
        break;
    case Open::F2:
        Press(VK_F2);
        break;
    // In the value posted here, 0x20000000 is the flag for Alt being down and the low 1 is the
    // repeat count.
    case Open::AltDown:
        // Alt held: a system key, as Windows sends it.
        ::PostMessageW(list_, WM_SYSKEYDOWN, VK_DOWN, 0x20000001);
        break;
    case Open::ClickOnValue: {
        RECT value{};
        // On input, top holds the subitem index and left the part wanted; the call overwrites both
        // with the rectangle.
        value.top = 1;
        value.left = LVIR_BOUNDS;
        ::SendMessageW(list_, LVM_GETSUBITEMRECT, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&value));
        const LPARAM at = MAKELPARAM((value.left + value.right) / 2, (value.top + value.bottom) / 2);
        ::PostMessageW(list_, WM_LBUTTONDOWN, MK_LBUTTON, at);
        ::PostMessageW(list_, WM_LBUTTONUP, 0, at);
        break;
    }
    }
    Settle();
    HWND shown = nullptr;
    EXPECT_TRUE(WaitUntil([&] {
        shown = ::IsWindowVisible(choices_) ? choices_ : ::IsWindowVisible(typed_) ? typed_ : nullptr;
        return shown != nullptr;
    })) << "no cell editor after Enter on row " << row;
    EXPECT_TRUE(::IsWindow(dialog_)) << "Enter on the grid closed the dialog";
    return shown;
}

bool OptionBytesEditorDriver::EditorClosed() const
{
    // A window that no longer exists is not visible either, so this also holds once the dialog has
    // gone.
    return WaitUntil([&] { return !::IsWindowVisible(choices_) && !::IsWindowVisible(typed_); });
}

void OptionBytesEditorDriver::ClickName(int row) const
{
    RECT name{};
    name.top = 0;
    // LVIR_LABEL limits the rectangle to the name, so the click misses the value cell, where it
    // could open an editor.
    name.left = LVIR_LABEL;
    ::SendMessageW(list_, LVM_GETITEMRECT, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&name));
    const LPARAM at = MAKELPARAM((name.left + name.right) / 2, (name.top + name.bottom) / 2);
    ::PostMessageW(list_, WM_LBUTTONDOWN, MK_LBUTTON, at);
    ::PostMessageW(list_, WM_LBUTTONUP, 0, at);
    Settle();
}

} // namespace velm::win32::test
