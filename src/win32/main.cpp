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
    window.Run();
    return 0;
}
