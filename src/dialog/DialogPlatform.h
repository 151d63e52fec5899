// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "dialog/DisplayQueue.h"
#include "platform/Platform.h"

#include <atomic>
#include <optional>

namespace velm::dialog {

class GuiThread;
class MainDialog;

// The dialog's side of the platform, for any view. Every call from the job's
// worker is carried out on the GUI thread through the display queue, in the
// order the job made it; a call made on the GUI thread runs directly.
class DialogPlatform : public Platform {
public:
    DialogPlatform(MainDialog& dialog, GuiThread& gui);

    void AppendLog(const std::string& text) override;
    bool AskYesNo(const std::string& question) override;
    bool AskAddressAndSize(std::uint32_t& address, std::uint32_t& size) override;
    std::optional<SaveChoice> AskSaveFile() override;
    int ReadSettingInt(const std::string& name, int fallback) override;
    void WriteSettingInt(const std::string& name, int value) override;
    void WriteSettingString(const std::string& name, const std::string& value) override;
    void Sleep(std::chrono::milliseconds duration) override;
    void ClearLog() override;
    void SetProgressRange(std::uint16_t upper) override;
    void SetProgressPos(int position) override;
    void SetProgressCaption(const std::string& caption) override;
    void SetProgressBackground(Rgb color) override;
    void EnableJobControls(bool enable) override;
    int DeviceSelectionIndex() override;
    std::string LocalTimeText() override;
    void RequestClose() override;

    // The device-list selection of the job being started (nullopt once it is
    // over): the list cannot change while a job runs.
    void SetJobSelection(std::optional<int> selection);

    // Carries out what the queue holds; GUI thread only.
    void Flush() { queue_.Flush(); }

private:
    MainDialog& dialog_;
    GuiThread& gui_;
    DisplayQueue queue_;
    static constexpr int kNoJobSelection = -2;
    std::atomic<int> jobSelection_{kNoJobSelection};
};

} // namespace velm::dialog
