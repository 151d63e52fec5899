// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "platform/Platform.h"

#include <windows.h>

#include <string>

namespace velm::win32 {

// The template's progress bar, painted by us: a flat sunken frame, the
// outcome colour behind, the filled part in the bar colour and a centred
// caption, black over the unfilled part and white over the filled part. The
// platform control keeps range and position. (A theme ignores the bar
// colour a plain progress bar is given, so no colour could show otherwise.)
class OutcomeProgressBar {
public:
    OutcomeProgressBar() = default;
    ~OutcomeProgressBar();
    OutcomeProgressBar(const OutcomeProgressBar&) = delete;
    OutcomeProgressBar& operator=(const OutcomeProgressBar&) = delete;

    // Takes over the painting of `control` (a msctls_progress32).
    void Attach(HWND control);
    void Detach();
    HWND Handle() const { return control_; }

    void SetRange(int upper);
    void SetPos(int position);
    // The whole caption is also the bar's tooltip.
    void SetCaption(const std::wstring& caption);
    std::wstring Caption() const;
    // The caption as drawn: one that does not fit is cut at its end, with
    // "…", never at both ends.
    std::wstring ShownCaption() const;
    // The tooltip's text as its control holds it.
    std::wstring Tooltip() const;
    // The unfilled part's colour; repaints at once.
    void SetBackground(Rgb color);
    Rgb Background() const { return background_; }

    // Draws the whole control into `target` (its client area's size).
    void Paint(HDC target) const;

private:
    static LRESULT CALLBACK Subclass(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR id,
                                     DWORD_PTR self);

    HWND control_ = nullptr;
    HWND tooltip_ = nullptr;
    Rgb bar_;
    Rgb background_;
    Rgb text_;
    Rgb barText_;
};

} // namespace velm::win32
