#pragma once

#include "platform/Platform.h"

#include <cstdint>
#include <map>
#include <optional>
#include <ostream>

namespace velm::cli {

// The platform of the command line: the log goes to stdout, dialogs are
// answered from the options the user gave.
class ConsolePlatform : public Platform {
public:
    explicit ConsolePlatform(std::ostream& log) : log_(log) {}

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

private:
    std::ostream& log_;
    std::map<std::string, int> ints_;
    std::map<std::string, std::string> strings_;
    std::uint16_t progressUpper_ = 0;
    int progressPos_ = 0;
    std::string caption_;
};

} // namespace velm::cli
