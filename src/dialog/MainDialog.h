// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "device/ResultCode.h"
#include "dialog/DialogPlatform.h"
#include "dialog/DisplayQueue.h"
#include "dialog/MainDialogView.h"
#include "jobs/JobRunner.h"
#include "context/ProgrammingContext.h"

#include <string>
#include <vector>

namespace velm {
class UsbBackend;
}

namespace velm::dialog {

class GuiThread;

// The main window's decisions, for any toolkit: the device list and its
// selection, the Download choices, the job from its start request to its
// handled end, the refreshes and closes that wait for it, the option-byte
// editor's copy, the command-line start and the log that follows its end.
// It owns the programming context, the platform and the job runner; the view
// draws and forwards events. Everything here runs on the GUI thread; the
// job's worker reaches it only through the platform.
//
// A job is active from its start request until the dialog has handled its
// end, both on the GUI thread; the worker's own state is never asked. While a
// job is active, the job controls stay off, device changes and close
// requests wait for its end, and no second job can start. Device changes
// also wait while a dialog of the window is open.
class MainDialog : public DisplayTarget {
public:
    // `commandLine`: the whole text after the program name. When it names an
    // existing file, the dialog loads it and downloads it once shown, and
    // the window closes when that job succeeds.
    MainDialog(MainDialogView& view, GuiThread& gui, UsbBackend& backend, std::string commandLine = {});
    ~MainDialog() override;
    MainDialog(const MainDialog&) = delete;
    MainDialog& operator=(const MainDialog&) = delete;

    // Shows the start-up choices and the device list; once, after the view
    // has built its controls.
    void Start();

    // ---- The view's events.
    // The window was shown: the first time, the command-line start follows
    // once the GUI thread is free.
    void OnShown();
    // The attached devices changed.
    void OnDevicesChanged();
    // The user picked entry `index` of the device list.
    void OnDeviceChosen(int index);
    void OnEraseChosen(EraseMode mode);
    void OnProgramToggled(bool on) { context_.programEnabled = on; }
    void OnVerifyToggled(bool on) { context_.verifyEnabled = on; }
    void OnRunAppToggled(bool on) { context_.runAppEnabled = on; }
    // Ticked, it opens the editor over a copy of the option bytes.
    void OnOptionBytesToggled(bool on);
    void OnOpenClicked();
    void OnAbout();
    // Close box, Escape (not accepted) or OK/Enter (accepted), or the job's
    // own request after a command-line Download: closes now, or at the
    // job's end.
    void OnCloseRequest(bool accepted);
    enum class CloseKey { Escape, Enter };
    enum class KeyOutcome {
        PassOn,             // the toolkit's own handling (Escape cancels)
        Swallow,            // a stray key during a job ends nothing
        ClickFocusedButton, // Enter clicks the focused button...
        Accept,             // ...and anywhere else it is OK
    };
    KeyOutcome OnCloseKey(CloseKey key, bool focusOnButton) const;
    // The user scrolled the log, or it scrolled on its own: whether its end
    // is in view now.
    void OnLogScrolled(bool atEnd);

    // ---- Requests.
    // The Download choices go into the context and the job starts on its
    // worker. Refused (false) while a job is active.
    bool StartJob(Operation jobKind);
    // Loads an image as the "open" button does.
    bool LoadImage(const std::string& path);
    // Rebuilds the device list and selects the saved "UsbPort" position
    // (deferred while a job or a dialog is open).
    void RefreshDeviceList();
    // The job's request for its controls: off at once, but on only when the
    // dialog handles the job's end, so that nothing can be clicked while the
    // job still counts as active.
    void EnableJobControlsForJob(bool enable);
    // Log entries, appended at the end; CR LF inside an entry breaks the line.
    void AppendLog(const std::string& text);
    void AppendLogLines(const std::vector<std::string>& lines);
    void ClearLog();

    // Runs `dialog` (a call that shows a modal dialog of the window and
    // returns its outcome). Device changes wait until it has returned: the
    // dialog, or what its answer leads to, may work on the selected model.
    template <typename Dialog>
    auto RunModal(Dialog&& dialog)
    {
        ++modalDepth_;
        struct Closed {
            MainDialog& self;
            ~Closed() { self.OnModalClosed(); }
        } closed{*this};
        return dialog();
    }

    // ---- State.
    bool JobActive() const { return jobActive_; }
    bool JobControlsEnabled() const { return controlsEnabled_; }
    int SelectedIndex() const { return selected_; }
    const std::vector<std::string>& DeviceEntries() const { return entries_; }
    EraseMode EraseChoice() const { return eraseChoice_; }
    bool LogFollowsEnd() const { return logFollowsEnd_; }
    int OpenDialogs() const { return modalDepth_; }
    ResultCode LastResult() const { return lastResult_; }
    ProgrammingContext& Context() { return context_; }
    JobRunner& Runner() { return runner_; }
    DialogPlatform& Platform() { return platform_; }
    MainDialogView& View() { return view_; }

    // DisplayTarget: the queue's steps.
    void ShowLogLines(const std::vector<std::string>& lines) override;
    void ShowProgress(const ProgressChange& change) override;

private:
    void ApplySelection();
    void SetControlsEnabled(bool enable);
    // The image path the command line names.
    std::string CommandLinePath() const;
    void CommandLineStart();
    void OnJobFinished(ResultCode result);
    void OnModalClosed();

    MainDialogView& view_;
    GuiThread& gui_;
    UsbBackend& backend_;
    std::string commandLine_;
    ProgrammingContext context_;
    DialogPlatform platform_;
    JobRunner runner_;

    std::vector<std::string> entries_;
    int selected_ = -1;
    EraseMode eraseChoice_ = EraseMode::Sectors;
    bool controlsEnabled_ = true;
    bool logFollowsEnd_ = true;

    bool shown_ = false;
    bool jobActive_ = false;
    int modalDepth_ = 0;
    bool refreshPending_ = false;
    bool closePending_ = false;
    bool closeNoticeShown_ = false;
    bool pendingCloseAccepted_ = false;
    ResultCode lastResult_ = rc::Ok;
};

} // namespace velm::dialog
