// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "chip/OptionByteImage.h"

#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace velm::win32::test {

// A bound on every wait, so that a broken dialog fails the test instead of
// hanging it; nothing is asserted about how long anything takes.
bool WaitUntil(const std::function<bool()>& condition);

// What the dialog layer's editor writes into `image` for these field texts,
// by field name: what the window's editor must write for the same choices.
OptionByteImage EncodedByEditor(OptionByteImage image, std::uint16_t chipId,
                                const std::vector<std::pair<std::string, std::string>>& texts);

// How a cell editor is opened on the selected row.
enum class Open { Enter, F2, AltDown, ClickOnValue };

// What the user sees of the option-byte editor, from a thread other than the
// dialog's: rows read back, keys and clicks posted as a user's would be.
//
// Every posted input is waited for (Settle) before the driver reads the
// dialog or acts again. A user's keys are handled one after another; posted
// ones are not, unless waited for: a state read from this thread while the
// dialog's thread is still handling the last key is a state between two
// steps (an editor already shown but not yet focused, say), and the message
// sent next overtakes the keys still queued.
class OptionBytesEditorDriver {
public:
    explicit OptionBytesEditorDriver(HWND dialog);
    ~OptionBytesEditorDriver();
    OptionBytesEditorDriver(const OptionBytesEditorDriver&) = delete;
    OptionBytesEditorDriver& operator=(const OptionBytesEditorDriver&) = delete;

    HWND Dialog() const { return dialog_; }
    HWND List() const { return list_; }
    HWND ChoiceEditor() const { return choices_; }
    HWND TextEditor() const { return typed_; }

    int RowCount() const;
    std::wstring Cell(int row, int column) const;
    std::wstring ColumnTitle(int column) const;
    // The row whose name is `name`; -1 (a failure) when there is none.
    int RowNamed(const std::string& name) const;
    HWND Focus() const;

    // A key pressed where the focus is: through the dialog's message loop,
    // so that the dialog manager decides who gets it, as for a real key.
    void Press(WPARAM key) const;
    // Typed into the focused edit field, over its selected text.
    void Type(const std::string& text) const;
    void Select(int row) const;
    // Selects the row and opens its cell editor as `how` says; returns the
    // editor shown.
    HWND OpenEditor(int row, Open how = Open::Enter) const;
    bool EditorClosed() const;
    // A mouse click on the name of a row (which selects it, and takes the
    // focus from an open cell editor).
    void ClickName(int row) const;
    // Returns once the dialog's thread has handled every message posted to
    // it so far, and those that their handling posted in turn (the WM_CHAR
    // of a key, an edit's end). False when it did not within the watchdog's
    // time; true, too, when the dialog has gone.
    bool Settle() const;
    void Click(int button) const { ::SendMessageW(::GetDlgItem(dialog_, button), BM_CLICK, 0, 0); }

private:
    HWND dialog_;
    HWND list_;
    HWND choices_;
    HWND typed_;
    HHOOK retrieved_ = nullptr; // sees the dialog thread's messages as it takes them
};

} // namespace velm::win32::test
