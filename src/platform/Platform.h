// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace velm {

struct Rgb {
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;
    friend bool operator==(const Rgb&, const Rgb&) = default;
};

// What the core asks of its host: the window, the console front end or a test.
//
// Every call may come from the job's worker thread. What each call promises:
// - Calls that answer wait for their answer, and the host shows everything
//   the job sent before them first: AskYesNo, AskAddressAndSize, AskSaveFile,
//   ReadSettingInt and DeviceSelectionIndex (which may answer with the
//   selection the job started with, as the list cannot change during a job).
// - Calls that only show or store something may return before the host has
//   carried them out: AppendLog, ClearLog, the progress calls,
//   SetProgressBackground, EnableJobControls, WriteSettingInt,
//   WriteSettingString and RequestClose. The host carries them out in the
//   order the job made them, each after every call made before it, and
//   never drops a log line.
// - Of consecutive progress calls (SetProgressRange, SetProgressPos,
//   SetProgressCaption) the host may show only the last value of each, as
//   long as a position set before a new range is shown before that range.
// - Sleep blocks the calling thread; LocalTimeText answers at once.
class Platform {
public:
    virtual ~Platform() = default;

    // One log entry; the host adds the line end.
    virtual void AppendLog(const std::string& text) = 0;
    // The one log entry of a failing step that names why it failed ("Read
    // Failed at: 08020000H."): shown as any other entry, and kept by the job
    // runner as the cause that a one-line result carries.
    virtual void AppendCauseLog(const std::string& text) { AppendLog(text); }

    // Modal Yes/No question with a question icon. True means Yes.
    virtual bool AskYesNo(const std::string& question) = 0;

    // The "Set addr and size:" dialog. Both values come in as the proposal and
    // go out as entered. True means OK, false means Cancel (values untouched).
    virtual bool AskAddressAndSize(std::uint32_t& address, std::uint32_t& size) = 0;

    // The file-save dialog with the filters "Bin File(*.bin)" (index 0),
    // "Hex File(*.hex)" (index 1) and "S-record File(*.srec)" (index 2).
    // Nothing on Cancel.
    struct SaveChoice {
        std::filesystem::path path;
        int filterIndex = 0;
    };
    virtual std::optional<SaveChoice> AskSaveFile() = 0;

    // Per-user settings, section "Settings".
    virtual int ReadSettingInt(const std::string& name, int fallback) = 0;
    virtual void WriteSettingInt(const std::string& name, int value) = 0;
    virtual void WriteSettingString(const std::string& name, const std::string& value) = 0;

    // Blocks the calling thread; tests answer at once.
    virtual void Sleep(std::chrono::milliseconds duration) = 0;

    // ---- What a job shows while it runs.

    // Empties the log.
    virtual void ClearLog() = 0;

    // Progress bar: range 0..upper (16 bits, as the bar keeps it) and position.
    virtual void SetProgressRange(std::uint16_t upper) = 0;
    virtual void SetProgressPos(int position) = 0;
    // The caption centred in the bar.
    virtual void SetProgressCaption(const std::string& caption) = 0;
    // The colour of the bar's unfilled part, which shows a job's outcome; the
    // bar repaints at once.
    virtual void SetProgressBackground(Rgb color) = 0;

    // Enables or disables every control that starts or configures a job.
    virtual void EnableJobControls(bool enable) = 0;
    // Position of the selected entry in the device list (-1: none).
    virtual int DeviceSelectionIndex() = 0;
    // The local time of day as "%H:%M:%S".
    virtual std::string LocalTimeText() = 0;
    // Asks the main window to close once the current call chain has returned;
    // never waits.
    virtual void RequestClose() = 0;
};

} // namespace velm
