// SPDX-License-Identifier: Apache-2.0
#include "win32/OutcomeProgressBar.h"

#include "dialog/ProgressLook.h"

#include <commctrl.h>
#include <uxtheme.h>

#include <algorithm>
#include <cmath>
#include <cwchar>

namespace velm::win32 {
namespace {

// A subclass is identified by its procedure and this id together, so Attach, Detach and the
// WM_NCDESTROY branch must use the same pair, or the removal finds nothing.
constexpr UINT_PTR kSubclassId = 1;

COLORREF Colour(Rgb rgb)
{
    return RGB(rgb.red, rgb.green, rgb.blue);
}

// The caption cut at its end to fit `width` pixels in `dc`'s font, "…" in
// place of what is left out.
std::wstring FitCaption(HDC dc, const std::wstring& caption, int width)
{
    SIZE extent{};
    ::GetTextExtentPoint32W(dc, caption.c_str(), static_cast<int>(caption.size()), &extent);
    if (extent.cx <= width)
        return caption;
    const std::wstring ellipsis = L"\u2026";
    SIZE ellipsisExtent{};
    ::GetTextExtentPoint32W(dc, ellipsis.c_str(), static_cast<int>(ellipsis.size()), &ellipsisExtent);
    int fits = 0;
    ::GetTextExtentExPointW(dc, caption.c_str(), static_cast<int>(caption.size()),
                            std::max(0, width - static_cast<int>(ellipsisExtent.cx)), &fits, nullptr, &extent);
    std::size_t kept = static_cast<std::size_t>(std::clamp(fits, 0, static_cast<int>(caption.size())));
    // Never half of a surrogate pair.
    if (kept > 0 && caption[kept - 1] >= 0xD800 && caption[kept - 1] <= 0xDBFF)
        --kept;
    return caption.substr(0, kept) + ellipsis;
}

// The width the caption has inside the two-pixel frame.
int CaptionWidth(HWND control)
{
    RECT client{};
    ::GetClientRect(control, &client);
    return std::max(0, static_cast<int>(client.right - client.left) - 4);
}

} // namespace

OutcomeProgressBar::~OutcomeProgressBar()
{
    Detach();
}

// Must come before the other setters, which send their messages to `control_`. The subclass keeps
// a raw pointer to this object, so the object has to stay at its address until Detach or the
// destruction of the control.
void OutcomeProgressBar::Attach(HWND control)
{
    control_ = control;
    bar_ = dialog::ProgressLook::kBar;
    background_ = dialog::ProgressLook::kBackground;
    text_ = dialog::ProgressLook::kText;
    barText_ = dialog::ProgressLook::kBarText;
    // No theme: its animation would paint past us.
    ::SetWindowTheme(control_, L"", L"");
    ::SetWindowSubclass(control_, &OutcomeProgressBar::Subclass, kSubclassId, reinterpret_cast<DWORD_PTR>(this));
    // A caption cut to fit is read whole in the tooltip.
    const HWND owner = ::GetParent(control_);
    tooltip_ = ::CreateWindowExW(0, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_ALWAYSTIP | TTS_NOPREFIX, CW_USEDEFAULT,
                                 CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, owner, nullptr,
                                 ::GetModuleHandleW(nullptr), nullptr);
    if (tooltip_ != nullptr) {
        TOOLINFOW tool{};
        tool.cbSize = sizeof tool;
        // With TTF_IDISHWND the tool's id is the control's window handle; TTF_SUBCLASS lets the
        // tooltip watch the control's mouse messages itself, so nobody has to relay them.
        tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
        // The parent and the control's handle together name the tool. SetCaption and Tooltip fill
        // in the same pair to find it again.
        tool.hwnd = owner;
        tool.uId = reinterpret_cast<UINT_PTR>(control_);
        tool.lpszText = const_cast<wchar_t*>(L"");
        ::SendMessageW(tooltip_, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
        // Long causes wrap instead of running off the screen.
        ::SendMessageW(tooltip_, TTM_SETMAXTIPWIDTH, 0, 600);
    }
}

// A second call returns at once because `control_` is cleared, so the destructor may follow an
// explicit Detach.
void OutcomeProgressBar::Detach()
{
    if (control_ == nullptr)
        return;
    ::RemoveWindowSubclass(control_, &OutcomeProgressBar::Subclass, kSubclassId);
    // The tooltip is owned by the control's parent and is destroyed along with it, so the handle
    // may already be dead here.
    if (tooltip_ != nullptr && ::IsWindow(tooltip_))
        ::DestroyWindow(tooltip_);
    tooltip_ = nullptr;
    control_ = nullptr;
}

// Both limits travel as 16-bit words in one LPARAM, so `upper` has to lie within 0 to 65535.
void OutcomeProgressBar::SetRange(int upper)
{
    ::SendMessageW(control_, PBM_SETRANGE, 0, MAKELPARAM(0, upper));
}

// The control itself stores the position and Paint reads it back. The whole control is invalidated
// because the caption changes colour where the filled edge crosses it.
void OutcomeProgressBar::SetPos(int position)
{
    ::SendMessageW(control_, PBM_SETPOS, static_cast<WPARAM>(position), 0);
    ::InvalidateRect(control_, nullptr, FALSE);
}

// The window text is the only store of the full caption; shortening happens when it is drawn. An
// unchanged caption returns early, which spares the repaint and the tooltip update.
void OutcomeProgressBar::SetCaption(const std::wstring& caption)
{
    if (caption == Caption())
        return;
    ::SetWindowTextW(control_, caption.c_str());
    if (tooltip_ != nullptr) {
        TOOLINFOW tool{};
        tool.cbSize = sizeof tool;
        tool.hwnd = ::GetParent(control_);
        tool.uId = reinterpret_cast<UINT_PTR>(control_);
        tool.lpszText = const_cast<wchar_t*>(caption.c_str());
        ::SendMessageW(tooltip_, TTM_UPDATETIPTEXTW, 0, reinterpret_cast<LPARAM>(&tool));
    }
    ::InvalidateRect(control_, nullptr, FALSE);
}

// Measures with the parent's font and the width Paint uses, so the result is the text that Paint
// draws.
std::wstring OutcomeProgressBar::ShownCaption() const
{
    HDC dc = ::GetDC(control_);
    HFONT font = reinterpret_cast<HFONT>(::SendMessageW(::GetParent(control_), WM_GETFONT, 0, 0));
    HGDIOBJ oldFont = font != nullptr ? ::SelectObject(dc, font) : nullptr;
    const std::wstring shown = FitCaption(dc, Caption(), CaptionWidth(control_));
    if (oldFont != nullptr)
        ::SelectObject(dc, oldFont);
    ::ReleaseDC(control_, dc);
    return shown;
}

std::wstring OutcomeProgressBar::Tooltip() const
{
    if (tooltip_ == nullptr)
        return {};
    // The buffer's size goes along as the limit in characters, so at most 4095 characters and a
    // terminator come back; the string is then cut at that terminator.
    std::wstring text(4096, L'\0');
    TOOLINFOW tool{};
    tool.cbSize = sizeof tool;
    tool.hwnd = ::GetParent(control_);
    tool.uId = reinterpret_cast<UINT_PTR>(control_);
    tool.lpszText = text.data();
    ::SendMessageW(tooltip_, TTM_GETTEXTW, text.size(), reinterpret_cast<LPARAM>(&tool));
    text.resize(std::wcslen(text.c_str()));
    return text;
}

std::wstring OutcomeProgressBar::Caption() const
{
    const int length = ::GetWindowTextLengthW(control_);
    // One character more than the length, for the terminator that GetWindowTextW writes; the
    // resize to the copied count drops it again.
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    text.resize(static_cast<std::size_t>(::GetWindowTextW(control_, text.data(), length + 1)));
    return text;
}

// Any colour other than kBackground also switches Paint to its outcome look, and passing
// kBackground switches back. UpdateWindow paints at once instead of waiting for the message loop.
void OutcomeProgressBar::SetBackground(Rgb color)
{
    background_ = color;
    ::InvalidateRect(control_, nullptr, FALSE);
    ::UpdateWindow(control_);
}

void OutcomeProgressBar::Paint(HDC target) const
{
    PBRANGE range{};
    ::SendMessageW(control_, PBM_GETRANGE, FALSE, reinterpret_cast<LPARAM>(&range));
    const int position = static_cast<int>(::SendMessageW(control_, PBM_GETPOS, 0, 0));
    RECT client{};
    ::GetClientRect(control_, &client);
    const int width = client.right - client.left;
    const int height = client.bottom - client.top;
    if (width <= 0 || height <= 0)
        return;

    // One off-screen frame, copied in one go: no flicker at 40 updates a second.
    HDC memory = ::CreateCompatibleDC(target);
    // Made compatible with `target`, not `memory`: a new memory DC holds a monochrome bitmap, and
    // one made to match it would have no colours.
    HBITMAP bitmap = ::CreateCompatibleBitmap(target, width, height);
    HGDIOBJ oldBitmap = ::SelectObject(memory, bitmap);
    HFONT font = reinterpret_cast<HFONT>(::SendMessageW(::GetParent(control_), WM_GETFONT, 0, 0));
    HGDIOBJ oldFont = font != nullptr ? ::SelectObject(memory, font) : nullptr;

    // An empty range has no fraction: nothing is filled.
    double fraction = range.iHigh > range.iLow
        ? static_cast<double>(position - range.iLow) / static_cast<double>(range.iHigh - range.iLow)
        : 0.0;
    // A position outside the range must not draw the bar beyond the frame.
    fraction = std::clamp(fraction, 0.0, 1.0);

    RECT frame = client;
    ::DrawEdge(memory, &frame, EDGE_SUNKEN, BF_RECT | BF_FLAT);
    RECT inner = client;
    ::InflateRect(&inner, -2, -2);
    HBRUSH backgroundBrush = ::CreateSolidBrush(Colour(background_));
    ::FillRect(memory, &inner, backgroundBrush);
    ::DeleteObject(backgroundBrush);

    const std::wstring caption = FitCaption(memory, Caption(), CaptionWidth(control_));
    ::SetBkMode(memory, TRANSPARENT);
    ::SetTextColor(memory, Colour(text_));
    SIZE extent{};
    ::GetTextExtentPoint32W(memory, caption.c_str(), static_cast<int>(caption.size()), &extent);
    const int innerWidth = inner.right - inner.left;
    const int innerHeight = inner.bottom - inner.top;
    const int x = inner.left + (innerWidth - extent.cx) / 2;
    const int y = inner.top + (innerHeight - extent.cy) / 2;

    // Once a job has ended its outcome colour fills the bar too (a passed job
    // leaves it full), with the caption black all over, as in the Qt view.
    const bool outcome = background_ != dialog::ProgressLook::kBackground;
    RECT bar = inner;
    // Rounded down to whole pixels: range 0 to 200, position 50 and an inner width of 300 give
    // 0.25 and a bar of 75 pixels. At 0 the bar is empty, so the clipped second text pass draws
    // nothing.
    bar.right = inner.left + static_cast<int>(std::trunc(innerWidth * fraction));
    ::SetBkColor(memory, Colour(outcome ? background_ : bar_));
    ::ExtTextOutW(memory, 0, 0, ETO_OPAQUE, &bar, nullptr, 0, nullptr);

    // Black everywhere, then white clipped to the filled part.
    ::ExtTextOutW(memory, x, y, ETO_OPAQUE, &bar, caption.c_str(), static_cast<UINT>(caption.size()), nullptr);
    ::SetTextColor(memory, Colour(outcome ? text_ : barText_));
    ::ExtTextOutW(memory, x, y, ETO_CLIPPED, &bar, caption.c_str(), static_cast<UINT>(caption.size()), nullptr);

    ::BitBlt(target, 0, 0, width, height, memory, 0, 0, SRCCOPY);
    // The font belongs to the parent, so it is only deselected. The bitmap is ours, and GDI can
    // delete it only once it is no longer selected into a DC.
    if (oldFont != nullptr)
        ::SelectObject(memory, oldFont);
    ::SelectObject(memory, oldBitmap);
    ::DeleteObject(bitmap);
    ::DeleteDC(memory);
}

LRESULT CALLBACK OutcomeProgressBar::Subclass(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR,
                                              DWORD_PTR self)
{
    const auto* bar = reinterpret_cast<const OutcomeProgressBar*>(self);
    switch (message) {
    // Reports the background as erased, since Paint copies a complete frame over it; erasing first
    // would flicker.
    case WM_ERASEBKGND:
        return TRUE;
    case WM_PAINT: {
        PAINTSTRUCT paint{};
        HDC target = ::BeginPaint(window, &paint);
        bar->Paint(target);
        ::EndPaint(window, &paint);
        return 0;
    }
    // Here the caller supplies the DC in wParam, so there is no BeginPaint and EndPaint pair.
    case WM_PRINTCLIENT:
        bar->Paint(reinterpret_cast<HDC>(wParam));
        return 0;
    // The last message a window gets, so the subclass comes off here; the message still goes on to
    // the control's own procedure.
    case WM_NCDESTROY:
        ::RemoveWindowSubclass(window, &OutcomeProgressBar::Subclass, kSubclassId);
        break;
    default:
        break;
    }
    return ::DefSubclassProc(window, message, wParam, lParam);
}

} // namespace velm::win32
