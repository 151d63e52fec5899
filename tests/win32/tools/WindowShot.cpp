// SPDX-License-Identifier: Apache-2.0
// Picture tool: the window after a Download, as a user sees it on the
// screen, written as a 24-bit BMP. It needs a display (Wine's X11 driver):
// under the null driver the screen holds no pixels.
// Usage: velm_win32_shot IMAGE OUT.bmp [EDITOR.bmp]   (IMAGE: an image for
// the chip VELM_SHOT_MODEL names, VelmA100 by default; EDITOR.bmp: the
// option-byte editor as it opens afterwards)
#include "WindowDriver.h"

#include "win32/WideText.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#undef LoadImage

using velm::win32::Utf8;
using velm::win32::test::WindowDriver;

namespace {

bool WriteBmp(const wchar_t* path, HWND window)
{
    RECT rect{};
    ::GetWindowRect(window, &rect);
    const int width = rect.right - rect.left;
    const int height = rect.bottom - rect.top;
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = height; // bottom-up, as a BMP file holds it
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 24;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HDC screen = ::GetDC(nullptr);
    HDC memory = ::CreateCompatibleDC(screen);
    HBITMAP bitmap = ::CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (!bitmap) {
        ::DeleteDC(memory);
        ::ReleaseDC(nullptr, screen);
        return false;
    }
    HGDIOBJ old = ::SelectObject(memory, bitmap);
    const bool copied = ::BitBlt(memory, 0, 0, width, height, screen, rect.left, rect.top, SRCCOPY) != FALSE;
    ::GdiFlush();
    const std::size_t stride = (static_cast<std::size_t>(width) * 3 + 3) & ~std::size_t{3};
    const std::size_t size = stride * static_cast<std::size_t>(height);
    BITMAPFILEHEADER head{};
    head.bfType = 0x4D42; // "BM"
    head.bfOffBits = sizeof head + sizeof info.bmiHeader;
    head.bfSize = static_cast<DWORD>(head.bfOffBits + size);
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(&head), sizeof head);
    out.write(reinterpret_cast<const char*>(&info.bmiHeader), sizeof info.bmiHeader);
    out.write(static_cast<const char*>(bits), static_cast<std::streamsize>(size));
    const bool written = copied && out.good();
    ::SelectObject(memory, old);
    ::DeleteObject(bitmap);
    ::DeleteDC(memory);
    ::ReleaseDC(nullptr, screen);
    return written;
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "usage: velm_win32_shot IMAGE OUT.bmp [EDITOR.bmp]\n");
        return 64;
    }
    WindowDriver::ClearSettings();
    // The chip the image is for (VelmA100 unless VELM_SHOT_MODEL names another).
    const wchar_t* model = ::_wgetenv(L"VELM_SHOT_MODEL");
    WindowDriver window(model != nullptr && *model != L'\0' ? Utf8(model) : std::string("VelmA100"));
    bool loaded = false;
    window.OnGui([&] { loaded = window.View().Dialog().LoadImage(Utf8(argv[1])); });
    if (!loaded) {
        std::fprintf(stderr, "velm_win32_shot: the image did not load\n");
        return 1;
    }
    window.Click(1002); // Download
    if (window.WaitForJobEnd() != velm::rc::Ok) {
        std::fprintf(stderr, "velm_win32_shot: the Download failed\n");
        return 1;
    }
    // The last frame on the screen, then the picture.
    window.OnGui([&] {
        ::SetForegroundWindow(window.Window());
        ::RedrawWindow(window.Window(), nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW | RDW_FRAME);
    });
    ::Sleep(500);
    window.OnGui([] {});
    bool written = false;
    window.OnGui([&] { written = WriteBmp(argv[2], window.Window()); });
    if (written && argc == 4) {
        ::PostMessageW(window.Item(1014), BM_CLICK, 0, 0); // "Option Bytes" opens the editor
        const HWND editor = window.WaitForDialog([](const std::wstring& caption) { return caption == L"Option Bytes"; });
        written = editor != nullptr;
        if (written) {
            ::Sleep(500);
            window.OnGui([&] { written = WriteBmp(argv[3], editor); });
            ::PostMessageW(editor, WM_COMMAND, IDCANCEL, 0);
        }
    }
    WindowDriver::ClearSettings();
    if (!written) {
        std::fprintf(stderr, "velm_win32_shot: cannot capture the window\n");
        return 1;
    }
    return 0;
}
