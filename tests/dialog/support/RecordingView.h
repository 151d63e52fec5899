// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "dialog/AddressSizeForm.h"
#include "dialog/MainDialogView.h"

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace velm::dialogtest {

// A view that draws nothing: it keeps what the dialog told it, and answers
// questions through hooks the test sets (by default: Cancel, No, nothing).
// It fails the test when a call comes from any thread but the GUI thread.
class RecordingView : public dialog::MainDialogView {
public:
    RecordingView();

    // What it shows.
    std::vector<std::string> entries;
    int selected = -2; // never shown
    std::optional<dialog::DownloadChoices> choices;
    bool controlsEnabled = true;
    std::optional<bool> boardRequestEnabled; // never shown: nullopt
    std::string imagePath;
    std::string log;
    std::vector<bool> appendsFollowing; // followEnd of each append
    std::optional<std::uint16_t> upper;
    int position = 0;
    std::string caption;
    std::vector<dialog::ProgressChange> progressShown; // each change as it came
    std::optional<Rgb> background;
    std::vector<std::string> focusCalls; // "remember", "restore", "forget"
    std::vector<bool> closes;            // accepted?
    std::vector<ResultCode> jobsEnded;
    std::map<std::string, std::string> settings;
    int modalsShown = 0;

    // Questions.
    std::function<std::optional<std::string>()> onChooseOpenFile = [] { return std::nullopt; };
    std::function<std::optional<Platform::SaveChoice>()> onChooseSaveFile = [] { return std::nullopt; };
    std::function<bool(const std::string&)> onAskYesNo = [](const std::string&) { return false; };
    std::function<bool(dialog::AddressSizeForm&)> onAskAddressAndSize = [](dialog::AddressSizeForm&) {
        return false;
    };
    std::function<bool(OptionByteImage&, std::uint16_t)> onEditOptionBytes = [](OptionByteImage&, std::uint16_t) {
        return false;
    };
    std::function<void()> onShowAbout = [] {};
    // Called inside AppendLogText, as a toolkit's scroll bar reports its own
    // moves while the text grows.
    std::function<void()> duringAppend;

    void ShowDeviceEntries(const std::vector<std::string>& list, int index) override;
    void ShowDownloadChoices(const dialog::DownloadChoices& shown) override;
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

    // The log's lines, without the empty one after the last line end.
    std::vector<std::string> LogLines() const;

private:
    void OnGuiThread() const;
    template <typename Fn>
    auto Modal(Fn&& fn);
};

} // namespace velm::dialogtest
