// SPDX-License-Identifier: Apache-2.0
#include "device/UsbBackend.h"
#include "dialog/DialogTexts.h"
#include "host/BackendFactory.h"
#include "win32/CommandLineText.h"
#include "win32/MainWindow.h"
#include "win32/RestartRegistration.h"
#include "win32/WideText.h"

#include <windows.h>
#include <commctrl.h>
#include <objbase.h>

#include <cstdio>
#include <memory>
#include <string>

namespace {

// A window station that shows nothing (a service, a null display driver):
// a message box there waits for a click that never comes.
bool HasVisibleDisplay()
{
    USEROBJECTFLAGS flags{};
    if (!::GetUserObjectInformationW(::GetProcessWindowStation(), UOI_FLAGS, &flags, sizeof flags, nullptr))
        return true;
    return (flags.dwFlags & WSF_VISIBLE) != 0;
}

} // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int)
{
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_WIN95_CLASSES};
    ::InitCommonControlsEx(&controls);
    // The common file dialogs expect COM on the thread that shows them.
    const HRESULT com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);

    // The whole rest of the command line is one path, in any script.
    const std::string commandLine = velm::win32::Utf8(velm::win32::ArgumentsAfterProgramName(::GetCommandLineW()));
    std::string error;
    std::unique_ptr<velm::UsbBackend> backend = velm::host::MakeBackend(std::nullopt, error);
    if (!backend) {
        // A scripted start (an image on the command line) or a station with
        // no display has nobody to close a message box: the cause goes to
        // stderr and the program ends at once.
        if (!commandLine.empty() || !HasVisibleDisplay()) {
            std::fprintf(stderr, "VelmVovOvav: %s\n", error.c_str());
            std::fflush(stderr);
        } else {
            ::MessageBoxW(nullptr, velm::win32::Wide(error).c_str(),
                          velm::win32::Wide(velm::dialog::texts::kQuestionTitle).c_str(), MB_OK | MB_ICONERROR);
        }
        if (SUCCEEDED(com))
            ::CoUninitialize();
        return 64;
    }
    velm::win32::RegisterForRestart();
    velm::win32::MainWindow window(*backend, commandLine);
    if (window.Run() == -1) {
        const DWORD error = ::GetLastError();
        wchar_t* cause = nullptr;
        ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                         nullptr, error, 0, reinterpret_cast<wchar_t*>(&cause), 0, nullptr);
        const std::wstring text = L"The window could not be created: "
            + (cause != nullptr ? std::wstring(cause) : L"error " + std::to_wstring(error));
        ::LocalFree(cause);
        ::MessageBoxW(nullptr, text.c_str(), velm::win32::Wide(velm::dialog::texts::kQuestionTitle).c_str(),
                      MB_OK | MB_ICONERROR);
        return 1;
    }
    if (SUCCEEDED(com))
        ::CoUninitialize();
    return 0;
}
