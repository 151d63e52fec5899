// SPDX-License-Identifier: Apache-2.0
#include "device/UsbBackend.h"
#include "dialog/DialogTexts.h"
#include "host/BackendFactory.h"
#include "win32/CommandLineText.h"
#include "win32/MainWindow.h"
#include "win32/WideText.h"

#include <windows.h>
#include <commctrl.h>

#include <memory>
#include <string>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int)
{
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_WIN95_CLASSES};
    ::InitCommonControlsEx(&controls);

    std::string error;
    std::unique_ptr<velm::UsbBackend> backend = velm::host::MakeBackend(std::nullopt, error);
    if (!backend) {
        ::MessageBoxW(nullptr, velm::win32::Wide(error).c_str(),
                      velm::win32::Wide(velm::dialog::texts::kQuestionTitle).c_str(), MB_OK | MB_ICONERROR);
        return 64;
    }
    // The whole rest of the command line is one path, in any script.
    const std::string commandLine = velm::win32::Utf8(velm::win32::ArgumentsAfterProgramName(::GetCommandLineW()));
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
    return 0;
}
