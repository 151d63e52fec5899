// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "host/JobEvents.h"
#include "platform/Platform.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace velm::host {

// The answers a job gets to its questions when nobody is there to ask.
struct BoardAnswers {
    std::optional<std::uint32_t> address; // unset: keep the proposal
    std::optional<std::uint32_t> size;
    bool yes = false; // remove read protection (erases the flash)
    std::optional<Platform::SaveChoice> saveTo;
};

// The platform of a job on one board when no person watches it: log and
// progress go to an event sink under the board's port, questions are answered
// from BoardAnswers and never asked, settings live and die with the job.
//
// Progress is passed on at most once per `interval` (a bar redrawn more often
// shows nothing new); FlushProgress passes on the last state if it was held
// back, so that a reader always sees where the job ended.
class BoardPlatform : public Platform {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    BoardPlatform(std::string port, JobEventSink& sink, BoardAnswers answers, int selectionIndex = 0,
                  Clock clock = std::chrono::steady_clock::now,
                  std::chrono::milliseconds interval = std::chrono::milliseconds(250));

    void AppendLog(const std::string& text) override;
    bool AskYesNo(const std::string& question) override;
    bool AskAddressAndSize(std::uint32_t& address, std::uint32_t& size) override;
    std::optional<SaveChoice> AskSaveFile() override { return answers_.saveTo; }
    int ReadSettingInt(const std::string&, int fallback) override { return fallback; }
    void WriteSettingInt(const std::string&, int) override {}
    void WriteSettingString(const std::string&, const std::string&) override {}
    void Sleep(std::chrono::milliseconds duration) override;
    void ClearLog() override {}
    void SetProgressRange(std::uint16_t upper) override;
    void SetProgressPos(int position) override;
    void SetProgressCaption(const std::string& caption) override;
    void SetProgressBackground(Rgb) override {}
    void EnableJobControls(bool) override {}
    int DeviceSelectionIndex() override { return selectionIndex_; }
    std::string LocalTimeText() override;
    void RequestClose() override {}

    void FlushProgress();

private:
    void ProgressChanged();

    std::string port_;
    JobEventSink& sink_;
    BoardAnswers answers_;
    int selectionIndex_;
    Clock clock_;
    std::chrono::milliseconds interval_;
    std::optional<std::chrono::steady_clock::time_point> lastSent_;
    bool pending_ = false;
    int position_ = 0;
    int range_ = 0;
    std::string caption_;
};

} // namespace velm::host
