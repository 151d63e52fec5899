// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "platform/Platform.h"

#include <cstdint>
#include <map>
#include <optional>
#include <ostream>

namespace velm::cli {

// The platform of the command line: the log goes to stdout, dialogs are
// answered from the options the user gave, and the progress bar is drawn as
// one line on stderr when stderr is a terminal.
class ConsolePlatform : public Platform {
public:
    // `progress` receives the bar; null draws none. The default is stderr
    // when it is a terminal, so pipes and log files never see the bar.
    explicit ConsolePlatform(std::ostream& log, std::ostream* progress = TerminalProgressStream())
        : log_(log), progress_(progress)
    {
    }

    static std::ostream* TerminalProgressStream();

    // Answers for the questions a job may ask.
    std::optional<std::uint32_t> address;
    std::optional<std::uint32_t> size;
    std::optional<bool> answerYes; // unset: ask on a terminal, else No
    std::optional<SaveChoice> saveTo;

    void AppendLog(const std::string& text) override;
    bool AskYesNo(const std::string& question) override;
    bool AskAddressAndSize(std::uint32_t& addressInOut, std::uint32_t& sizeInOut) override;
    std::optional<SaveChoice> AskSaveFile() override;
    int ReadSettingInt(const std::string& name, int fallback) override;
    void WriteSettingInt(const std::string& name, int value) override;
    void WriteSettingString(const std::string& name, const std::string& value) override;
    void Sleep(std::chrono::milliseconds duration) override;

    // The position in the device list that the job works on.
    int selectionIndex = 0;

    void ClearLog() override {}
    void SetProgressRange(std::uint16_t upper) override;
    void SetProgressPos(int position) override;
    void SetProgressCaption(const std::string& caption) override;
    void SetProgressBackground(Rgb) override {}
    void EnableJobControls(bool) override {}
    int DeviceSelectionIndex() override { return selectionIndex; }
    std::string LocalTimeText() override;
    void RequestClose() override {}

    // The bar's caption as the job left it: "PASS" or the failure's message.
    const std::string& ProgressCaption() const { return caption_; }
    // Removes the bar from the terminal; the next progress call draws it again.
    void EndProgress();

    // The bar's line for a position, range and caption, without the leading
    // carriage return; at most `width` characters.
    static std::string FormatProgressLine(int position, std::uint16_t upper, const std::string& caption,
                                          std::size_t width);

private:
    void Redraw();
    void HideBar();

    std::ostream& log_;
    std::ostream* progress_;
    std::map<std::string, int> ints_;
    std::map<std::string, std::string> strings_;
    std::uint16_t progressUpper_ = 0;
    int progressPos_ = 0;
    std::string caption_;
    // What the terminal shows now, to redraw only on a visible change.
    bool barShown_ = false;
    int shownPercent_ = -1;
    std::string shownCaption_;
};

} // namespace velm::cli
