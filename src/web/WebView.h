// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "dialog/GuiThread.h"
#include "dialog/MainDialogView.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>

namespace velm::web {

// The page's one thread lent to the dialog. The job runs inside the call that
// started it (its awaits suspend the call and give the page its turn), so
// nothing ever waits for another thread; woken tasks run from the page's
// queue once the current call has returned.
class WebGuiThread : public dialog::GuiThread {
public:
    void RunAndWait(const std::function<void()>& task) override;
    void Wake(std::function<void()> task, std::chrono::milliseconds delay) override;
    void Sleep(std::chrono::milliseconds duration) override;

    // The page's queue calls this for each wake it was asked for.
    void RunWoken(int id);

private:
    std::map<int, std::function<void()>> woken_;
    int nextWake_ = 1;
};

// The main dialog drawn by the page: each call goes to the page's view object
// (site/app.js); the questions await the page's own modal dialogs.
class WebView : public dialog::MainDialogView {
public:
    void ShowDeviceEntries(const std::vector<std::string>& entries, int selected) override;
    void ShowDownloadChoices(const dialog::DownloadChoices& choices) override;
    void EnableJobControls(bool enable) override;
    void EnableBoardRequest(bool enable) override;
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

    // Where a line about a file the browser could not read goes: the
    // dialog's log, in order with everything else in it.
    void SetRefusalLog(std::function<void(const std::string&)> log) { refusalLog_ = std::move(log); }

    // The texts of the small dialogs (captions, labels, buttons) as one JSON
    // object, from the dialog layer's table, so the page shows the desktop's words.
    static std::string DialogTexts();

private:
    // The bar as the page is to draw it: range, position, the caption's
    // address and length, and 1 while the page has a frame coming.
    std::array<std::int32_t, 5> bar_{100, 0, 0, 0, 0};
    std::string caption_;
    std::function<void(const std::string&)> refusalLog_;
};

} // namespace velm::web
