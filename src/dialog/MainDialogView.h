// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "device/ResultCode.h"
#include "dialog/DisplayQueue.h"
#include "platform/Platform.h"
#include "context/EraseMode.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velm {
struct OptionByteImage;
}

namespace velm::dialog {

class AddressSizeForm;

// The Download choices as the controls show them.
struct DownloadChoices {
    bool program = true;
    bool verify = true;
    bool optionBytes = false;
    bool runApp = false;
    EraseMode erase = EraseMode::Sectors;
};

// What the main dialog asks of a toolkit's window. Every call comes on the
// GUI thread. The view draws what it is told and asks the user what it is
// asked; it decides nothing. Its events go to MainDialog's On... calls.
class MainDialogView {
public:
    virtual ~MainDialogView() = default;

    // ---- Drawing.
    // The device list; `selected` is -1 for no selection.
    virtual void ShowDeviceEntries(const std::vector<std::string>& entries, int selected) = 0;
    virtual void ShowDownloadChoices(const DownloadChoices& choices) = 0;
    // The controls that start or configure a job, in one go.
    virtual void EnableJobControls(bool enable) = 0;
    // A control that lets the window reach a board it cannot see yet (the
    // web page's "Add a board…"): on whenever no job runs, an empty device
    // list included, since that is when it is needed most. The desktop
    // views see every board and have none.
    virtual void EnableBoardRequest(bool enable) { static_cast<void>(enable); }
    // The path of the loaded image.
    virtual void ShowImagePath(const std::string& path) = 0;
    // Appends `text` (whole lines, each ending in '\n') at the end of the
    // log, wherever the user's caret or selection is. With `followEnd` the
    // newest line ends up in view; without, the view stays where it was.
    virtual void AppendLogText(const std::string& text, bool followEnd) = 0;
    virtual void ClearLogText() = 0;
    virtual void ShowProgress(const ProgressChange& change) = 0;
    // The colour of the bar's unfilled part; the bar repaints at once.
    virtual void ShowProgressBackground(Rgb color) = 0;

    // ---- Focus. Disabling the controls takes the focus away from them; it
    // goes back to where the user left it.
    // Notes the focused control unless one is noted already.
    virtual void RememberFocus() = 0;
    // Gives the focus back to the noted control if it is enabled again.
    virtual void RestoreFocus() = 0;
    virtual void ForgetFocus() = 0;

    // ---- Questions: each is a modal dialog of the window.
    // The open-file dialog; nothing on Cancel.
    virtual std::optional<std::string> ChooseOpenFile() = 0;
    // The save-file dialog (filters as Platform::AskSaveFile says).
    virtual std::optional<Platform::SaveChoice> ChooseSaveFile() = 0;
    virtual bool AskYesNo(const std::string& question) = 0;
    // The address-and-size dialog over `form`; true on OK.
    virtual bool AskAddressAndSize(AddressSizeForm& form) = 0;
    // The option-byte editor over `image` (an OptionBytesEditor's rows);
    // true on OK, after its changes went into `image`.
    virtual bool EditOptionBytes(OptionByteImage& image, std::uint16_t chipId) = 0;
    virtual void ShowAbout() = 0;

    // ---- The per-user settings (section "Settings").
    virtual std::optional<int> ReadSettingInt(const std::string& name) = 0;
    virtual void WriteSettingInt(const std::string& name, int value) = 0;
    virtual void WriteSettingString(const std::string& name, const std::string& value) = 0;

    // ---- The window.
    // Closes the window now, with OK's outcome or with Cancel's.
    virtual void CloseWindow(bool accepted) = 0;
    // A job has ended and everything that waited for its end has been done.
    virtual void JobEnded(ResultCode result) = 0;
};

} // namespace velm::dialog
