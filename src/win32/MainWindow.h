// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "device/ResultCode.h"
#include "dialog/MainDialog.h"
#include "dialog/MainDialogView.h"
#include "win32/OutcomeProgressBar.h"
#include "win32/RegistrySettings.h"
#include "win32/WindowGuiThread.h"

#include <windows.h>

#include <functional>
#include <string>

namespace velm {
class UsbBackend;
}

namespace velm::win32 {

// The main window on Windows: dialog template 102, its events forwarded to
// the dialog layer's MainDialog and what that decides drawn. It owns the
// MainDialog (which owns the programming context, the platform and the job
// runner), the GUI thread's message queue for the job's worker, and the
// settings in the registry.
class MainWindow : private dialog::MainDialogView {
public:
    // Private messages of the window.
    static constexpr UINT kDevicesChangedMessage = WM_APP + 2;
    // Posted after a DPI change, once the dialog manager has rescaled the window.
    static constexpr UINT kDpiChangedMessage = WM_APP + 3;
    // The device list is refreshed once this long after the last of a burst
    // of device changes.
    static constexpr UINT_PTR kDeviceRefreshTimer = 0xDE7;
    static constexpr UINT kDeviceRefreshDelayMs = 250;

    // `commandLine`: the whole text after the program name (UTF-8). When it
    // names an existing file, the window loads it and downloads it once
    // shown, and closes itself when that job succeeds.
    MainWindow(UsbBackend& backend, std::string commandLine = {},
               std::wstring settingsApplication = RegistrySettings::ProgramBaseName());
    ~MainWindow() override;
    MainWindow(const MainWindow&) = delete;
    MainWindow& operator=(const MainWindow&) = delete;

    // Shows the window modally over `owner` and returns when it has closed:
    // IDOK or IDCANCEL, or -1 when the window could not be made.
    INT_PTR Run(HWND owner = nullptr);

    // Called on the window's thread once a job has ended and everything that
    // waited for its end has been done.
    std::function<void(ResultCode)> jobEnded;

    HWND Handle() const { return window_; }
    dialog::MainDialog& Dialog() { return dialog_; }
    WindowGuiThread& Gui() { return gui_; }
    const RegistrySettings& Settings() const { return settings_; }
    const OutcomeProgressBar& Progress() const { return progress_; }
    OutcomeProgressBar& Progress() { return progress_; }

private:
    static INT_PTR CALLBACK DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    static LRESULT CALLBACK LogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR id,
                                    DWORD_PTR self);
    INT_PTR OnMessage(UINT message, WPARAM wParam, LPARAM lParam);
    void OnInitDialog();
    void OnDestroy();
    void DevicesChanged();
    void OnCommand(int id, int code);
    void SetControlTexts();
    void MakeLogFont();
    void ReportLogScroll();
    HWND Item(int id) const { return ::GetDlgItem(window_, id); }
    void DisableFocusedControl();

    // dialog::MainDialogView.
    void ShowDeviceEntries(const std::vector<std::string>& entries, int selected) override;
    void ShowDownloadChoices(const dialog::DownloadChoices& choices) override;
    void EnableJobControls(bool enable) override;
    void ShowImagePath(const std::string& path) override;
    void AppendLogText(const std::string& text, bool followEnd) override;
    void ClearLogText() override;
    void ShowProgress(const dialog::ProgressChange& change) override;
    void ShowProgressBackground(Rgb color) override;
    void RememberFocus() override;
    void RestoreFocus() override;
    void ForgetFocus() override;
    std::optional<std::string> ChooseOpenFile() override;
    std::optional<Platform::SaveChoice> ChooseSaveFile() override;
    bool AskYesNo(const std::string& question) override;
    bool AskAddressAndSize(dialog::AddressSizeForm& form) override;
    bool EditOptionBytes(OptionByteImage& image, std::uint16_t chipId) override;
    void ShowAbout() override;
    std::optional<int> ReadSettingInt(const std::string& name) override;
    void WriteSettingInt(const std::string& name, int value) override;
    void WriteSettingString(const std::string& name, const std::string& value) override;
    void CloseWindow(bool accepted) override;
    void JobEnded(ResultCode result) override;

    UsbBackend& backend_;
    RegistrySettings settings_;
    WindowGuiThread gui_;
    dialog::MainDialog dialog_;

    HWND window_ = nullptr;
    OutcomeProgressBar progress_;
    HFONT logFont_ = nullptr;
    HDEVNOTIFY deviceNotice_ = nullptr;
    int backendListener_ = -1;
    HWND focusToRestore_ = nullptr;
    bool closed_ = false;
};

} // namespace velm::win32
