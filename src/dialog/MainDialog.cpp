// SPDX-License-Identifier: Apache-2.0
#include "dialog/MainDialog.h"

#include "dialog/DialogTexts.h"
#include "dialog/GuiThread.h"
#include "chip/DeviceListing.h"
#include "context/LoadImageFile.h"
#include "chip/ModelTable.h"
#include "platform/PathText.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <system_error>

namespace velm::dialog {
namespace {

std::string ModelName(std::uint16_t chipId)
{
    for (const auto& model : kModelTable) {
        if (model.chipId == chipId)
            return std::string(model.displayName);
    }
    char text[8] = {};
    const auto [end, error] = std::to_chars(text, text + sizeof text, chipId, 16);
    const std::string digits(text, end);
    return std::string(digits.size() < 3 ? 3 - digits.size() : 0, '0') + digits;
}

// The device index an entry ends with: "...(USB<digits>)".
std::optional<std::uint32_t> UsbIndexOf(const std::string& text)
{
    constexpr std::string_view open = "(USB";
    if (text.empty() || text.back() != ')')
        return std::nullopt;
    const std::size_t start = text.rfind(open);
    if (start == std::string::npos)
        return std::nullopt;
    const char* first = text.data() + start + open.size();
    const char* last = text.data() + text.size() - 1;
    if (first == last || !std::all_of(first, last, [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    std::uint32_t index = 0;
    const auto [end, error] = std::from_chars(first, last, index);
    if (error != std::errc() || end != last)
        return std::nullopt;
    return index;
}

} // namespace

MainDialog::MainDialog(MainDialogView& view, GuiThread& gui, UsbBackend& backend, std::string commandLine)
    : view_(view)
    , gui_(gui)
    , backend_(backend)
    , commandLine_(std::move(commandLine))
    , platform_(*this, gui)
    , runner_(context_, platform_, backend)
{
    context_.usbIndex = 0;
    eraseChoice_ = context_.eraseMode;
    // The worker tells the dialog that the job is over; everything that
    // waited for the end runs then, on the GUI thread. The worker does not
    // wait for it.
    runner_.SetFinishedHandler([this](ResultCode result) {
        gui_.Wake([this, result] { OnJobFinished(result); }, std::chrono::milliseconds(0));
    });
}

MainDialog::~MainDialog()
{
    // The view lets the worker's last calls through before it goes; the
    // worker must not outlive the context it works on.
    runner_.Wait();
}

void MainDialog::Start()
{
    view_.ShowDownloadChoices({context_.programEnabled, context_.verifyEnabled, context_.optionBytesEnabled,
                               context_.runAppEnabled, eraseChoice_});
    RefreshDeviceList();
}

void MainDialog::OnShown()
{
    if (shown_)
        return;
    shown_ = true;
    gui_.Wake([this] { CommandLineStart(); }, std::chrono::milliseconds(0));
}

void MainDialog::OnDevicesChanged()
{
    RefreshDeviceList();
}

void MainDialog::RefreshDeviceList()
{
    // A job works on the selected device and the current profile, and an open
    // dialog may too: the list is rebuilt once they are over.
    if (jobActive_ || modalDepth_ > 0) {
        refreshPending_ = true;
        return;
    }
    refreshPending_ = false;

    const int saved = platform_.ReadSettingInt(std::string(texts::kUsbPortSetting), 0);
    entries_.clear();
    for (const auto& entry : ListDeviceEntries(backend_))
        entries_.push_back(entry.text);
    const int total = static_cast<int>(entries_.size());
    selected_ = total > 0 ? std::max(-1, std::min(total - 1, saved)) : -1;
    view_.ShowDeviceEntries(entries_, selected_);
    if (total > 0)
        ApplySelection();
    if (total == 0)
        view_.RememberFocus();
    SetControlsEnabled(total > 0);
    if (total > 0)
        view_.RestoreFocus();
}

void MainDialog::OnDeviceChosen(int index)
{
    selected_ = index >= 0 && index < static_cast<int>(entries_.size()) ? index : -1;
    ApplySelection();
}

void MainDialog::ApplySelection()
{
    // No selection leaves the model and the index as they were.
    if (selected_ < 0)
        return;
    const std::string& text = entries_[static_cast<std::size_t>(selected_)];
    for (const auto& model : kModelTable) {
        if (text.find(model.displayName) != std::string::npos) {
            context_.SelectTargetProfile(model.chipId);
            break;
        }
    }
    if (const auto index = UsbIndexOf(text))
        context_.usbIndex = *index;
}

void MainDialog::OnEraseChosen(EraseMode mode)
{
    eraseChoice_ = mode;
}

void MainDialog::SetControlsEnabled(bool enable)
{
    controlsEnabled_ = enable;
    view_.EnableJobControls(enable);
    view_.EnableBoardRequest(!jobActive_);
}

void MainDialog::EnableJobControlsForJob(bool enable)
{
    // Controls on while the job still counts as active would take clicks
    // that are then refused; they come on in OnJobFinished.
    if (enable && jobActive_)
        return;
    SetControlsEnabled(enable);
}

void MainDialog::AppendLog(const std::string& text)
{
    AppendLogLines({text});
}

void MainDialog::AppendLogLines(const std::vector<std::string>& lines)
{
    // Each entry ends with a line end; CR LF inside an entry breaks the line.
    std::string joined;
    for (const std::string& line : lines) {
        joined += line;
        joined += '\n';
    }
    std::string text;
    text.reserve(joined.size());
    for (std::size_t i = 0; i < joined.size(); ++i) {
        if (joined[i] == '\r' && i + 1 < joined.size() && joined[i + 1] == '\n')
            continue;
        text += joined[i];
    }
    // The view's own scrolling while it appends says nothing about where
    // the user wants to be.
    const bool follow = logFollowsEnd_;
    view_.AppendLogText(text, follow);
    logFollowsEnd_ = follow;
}

void MainDialog::ClearLog()
{
    view_.ClearLogText();
    logFollowsEnd_ = true;
    // A close asked for before the job cleared its log is still coming.
    if (jobActive_ && closeNoticeShown_)
        AppendLog(std::string(texts::kCloseNotice));
}

void MainDialog::OnLogScrolled(bool atEnd)
{
    logFollowsEnd_ = atEnd;
}

void MainDialog::ShowLogLines(const std::vector<std::string>& lines)
{
    AppendLogLines(lines);
}

void MainDialog::ShowProgress(const ProgressChange& change)
{
    view_.ShowProgress(change);
}

bool MainDialog::StartJob(Operation jobKind)
{
    if (jobActive_)
        return false;
    // The last job's worker handed over its result before the dialog saw its
    // end; at most its return is left, so this never waits for us.
    runner_.Wait();
    context_.eraseMode = eraseChoice_;
    jobActive_ = true;
    // Off before the worker runs, so that nothing clicked in between can
    // change what it reads. The focus is taken once, here, before the
    // controls lose it.
    view_.ForgetFocus();
    view_.RememberFocus();
    SetControlsEnabled(false);
    // A passed job left the bar full; the next starts empty, shown before
    // anything of the new job.
    platform_.SetProgressPos(0);
    platform_.SetJobSelection(selected_);
    if (!runner_.Start(jobKind)) {
        jobActive_ = false;
        platform_.SetJobSelection(std::nullopt);
        SetControlsEnabled(true);
        view_.RestoreFocus();
        return false;
    }
    return true;
}

bool MainDialog::LoadImage(const std::string& path)
{
    const bool loaded = LoadImageFile(context_, platform_, PathFromUtf8(path));
    if (loaded)
        view_.ShowImagePath(path);
    return loaded;
}

void MainDialog::OnOpenClicked()
{
    if (jobActive_)
        return;
    const auto path = RunModal([this] { return view_.ChooseOpenFile(); });
    if (path && !path->empty())
        LoadImage(*path);
}

void MainDialog::OnOptionBytesToggled(bool on)
{
    context_.optionBytesEnabled = on;
    if (!on || jobActive_)
        return;
    // The editor works on a copy in the layout of the model it opened with;
    // the copy goes back only while that model is still selected.
    const std::uint16_t model = context_.chipId;
    OptionByteImage edited = context_.optionBytes;
    RunModal([&] {
        if (!view_.EditOptionBytes(edited, model))
            return;
        if (context_.chipId != model) {
            platform_.AppendLog(texts::OptionBytesNotApplied(ModelName(model), ModelName(context_.chipId)));
            return;
        }
        context_.optionBytes = edited;
    });
}

void MainDialog::OnAbout()
{
    RunModal([this] { view_.ShowAbout(); });
}

void MainDialog::OnJobFinished(ResultCode result)
{
    // The worker has made its last call; its thread is joined by the next
    // start, never here.
    platform_.Flush();
    platform_.SetJobSelection(std::nullopt);
    jobActive_ = false;
    closeNoticeShown_ = false;
    lastResult_ = result;
    SetControlsEnabled(true);
    view_.RestoreFocus();
    if (refreshPending_)
        RefreshDeviceList();
    if (closePending_) {
        closePending_ = false;
        view_.CloseWindow(pendingCloseAccepted_);
    }
    view_.JobEnded(result);
}

void MainDialog::OnModalClosed()
{
    --modalDepth_;
    if (modalDepth_ == 0 && refreshPending_ && !jobActive_)
        RefreshDeviceList();
}

void MainDialog::OnCloseRequest(bool accepted)
{
    // The worker uses the context and the controls until it has finished.
    if (jobActive_) {
        if (!closePending_ && !accepted) {
            // After the job's lines, shown or still queued: on the GUI
            // thread the queue is carried up to and including the notice at
            // once.
            platform_.AppendLog(std::string(texts::kCloseNotice));
            closeNoticeShown_ = true;
        }
        closePending_ = true;
        pendingCloseAccepted_ = accepted;
        return;
    }
    view_.CloseWindow(accepted);
}

MainDialog::KeyOutcome MainDialog::OnCloseKey(CloseKey key, bool focusOnButton) const
{
    if (jobActive_)
        return KeyOutcome::Swallow;
    if (key == CloseKey::Escape)
        return KeyOutcome::PassOn;
    return focusOnButton ? KeyOutcome::ClickFocusedButton : KeyOutcome::Accept;
}

std::string MainDialog::CommandLinePath() const
{
    // The shell passes a path that holds a space in double quotes. A Windows
    // name cannot hold '"' but a Linux one can: a text that names an existing
    // path as given stays as it is; only otherwise is one surrounding pair
    // taken off. Empty quotes name nothing, as no command line does.
    std::error_code error;
    if (commandLine_.size() >= 2 && commandLine_.front() == '"' && commandLine_.back() == '"'
        && !std::filesystem::exists(PathFromUtf8(commandLine_), error))
        return commandLine_.substr(1, commandLine_.size() - 2);
    return commandLine_;
}

void MainDialog::CommandLineStart()
{
    const std::string path = CommandLinePath();
    std::error_code error;
    if (path.empty() || !std::filesystem::exists(PathFromUtf8(path), error)) {
        context_.commandLineRun = false;
        return;
    }
    context_.commandLineRun = true;
    // A file that does not load leaves nothing worth downloading; the log
    // keeps the reason and the window stays open.
    if (!LoadImage(path)) {
        context_.commandLineRun = false;
        return;
    }
    StartJob(Operation::TargetDownload);
}

} // namespace velm::dialog
