// SPDX-License-Identifier: Apache-2.0
#include "support/RecordingView.h"

#include <gtest/gtest.h>

#include <sstream>
#include <thread>

namespace velm::dialogtest {
namespace {
// Stores what the dialog reports in plain fields and answers its questions through replaceable
// hooks. Constructing a view sets the thread that OnGuiThread compares later calls with. This
// variable is shared by all views, so the one built last decides.
std::thread::id guiThread;
}

RecordingView::RecordingView()
{
    guiThread = std::this_thread::get_id();
}

void RecordingView::OnGuiThread() const
{
    // EXPECT does not stop the call: the failure is noted and the caller still records its data.
    EXPECT_EQ(std::this_thread::get_id(), guiThread) << "a view call off the GUI thread";
}

// The deduced return type requires this definition ahead of the callers below; returning fn() also
// works for the void hook of ShowAbout.
template <typename Fn>
auto RecordingView::Modal(Fn&& fn)
{
    OnGuiThread();
    // Counted before the hook runs, so a hook already sees its own question in the count.
    ++modalsShown;
    return fn();
}

void RecordingView::ShowDeviceEntries(const std::vector<std::string>& list, int index)
{
    OnGuiThread();
    entries = list;
    selected = index;
}

void RecordingView::ShowDownloadChoices(const dialog::DownloadChoices& shown)
{
    OnGuiThread();
    choices = shown;
}

void RecordingView::EnableJobControls(bool enable)
{
    OnGuiThread();
    controlsEnabled = enable;
}

void RecordingView::EnableBoardRequest(bool enable)
{
    OnGuiThread();
    boardRequestEnabled = enable;
}

void RecordingView::ShowImagePath(const std::string& path)
{
    OnGuiThread();
    imagePath = path;
}

void RecordingView::AppendLogText(const std::string& text, bool followEnd)
{
    OnGuiThread();
    log += text;
    appendsFollowing.push_back(followEnd);
    // Called after the text is stored, so a hook that reads log sees this append.
    if (duringAppend)
        duringAppend();
}

void RecordingView::ClearLogText()
{
    OnGuiThread();
    log.clear();
}

void RecordingView::ShowProgress(const dialog::ProgressChange& change)
{
    OnGuiThread();
    progressShown.push_back(change);
    // Absent fields keep their last value: a change with only position 40 moves position and
    // leaves upper and caption alone.
    if (change.upper)
        upper = change.upper;
    if (change.position)
        position = *change.position;
    if (change.caption)
        caption = *change.caption;
}

void RecordingView::ShowProgressBackground(Rgb color)
{
    OnGuiThread();
    background = color;
}

void RecordingView::RememberFocus()
{
    focusCalls.push_back("remember");
}

void RecordingView::RestoreFocus()
{
    focusCalls.push_back("restore");
}

void RecordingView::ForgetFocus()
{
    focusCalls.push_back("forget");
}

std::optional<std::string> RecordingView::ChooseOpenFile()
{
    return Modal(onChooseOpenFile);
}

std::optional<Platform::SaveChoice> RecordingView::ChooseSaveFile()
{
    return Modal(onChooseSaveFile);
}

bool RecordingView::AskYesNo(const std::string& question)
{
    return Modal([&] { return onAskYesNo(question); });
}

bool RecordingView::AskAddressAndSize(dialog::AddressSizeForm& form)
{
    return Modal([&] { return onAskAddressAndSize(form); });
}

bool RecordingView::EditOptionBytes(OptionByteImage& image, std::uint16_t chipId)
{
    return Modal([&] { return onEditOptionBytes(image, chipId); });
}

void RecordingView::ShowAbout()
{
    Modal(onShowAbout);
}

std::optional<int> RecordingView::ReadSettingInt(const std::string& name)
{
    OnGuiThread();
    const auto found = settings.find(name);
    if (found == settings.end())
        return std::nullopt;
    try {
        // stoi throws on text without a leading number or beyond int's range, which then reads as
        // not set; "12abc" gives 12.
        return std::stoi(found->second);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

void RecordingView::WriteSettingInt(const std::string& name, int value)
{
    OnGuiThread();
    // Kept as text in the map that WriteSettingString also fills, so 5 is stored as "5" and
    // ReadSettingInt parses it back.
    settings[name] = std::to_string(value);
}

void RecordingView::WriteSettingString(const std::string& name, const std::string& value)
{
    OnGuiThread();
    settings[name] = value;
}

void RecordingView::CloseWindow(bool accepted)
{
    OnGuiThread();
    closes.push_back(accepted);
}

void RecordingView::JobEnded(ResultCode result)
{
    OnGuiThread();
    jobsEnded.push_back(result);
}

std::vector<std::string> RecordingView::LogLines() const
{
    std::vector<std::string> lines;
    std::istringstream in(log);
    // Blank lines inside the log are kept as empty entries: "a\n\nb\n" gives "a", "" and "b".
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

} // namespace velm::dialogtest
