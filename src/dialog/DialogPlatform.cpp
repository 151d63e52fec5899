// SPDX-License-Identifier: Apache-2.0
#include "dialog/DialogPlatform.h"

#include "dialog/AddressSizeForm.h"
#include "dialog/MainDialog.h"

#include <ctime>

namespace velm::dialog {
namespace {

#ifdef _WIN32
// Carries a job's requests to the dialog, whichever thread they come from. Calls that need a
// result go through the queue's Answer and hand it back to the caller, while settings writes and
// display changes are posted without a result. Questions to the user also run inside the dialog's
// RunModal. The selection taken at a job's start is kept in an atomic, so the worker can read it
// without asking the GUI thread.
bool LocalTime(std::time_t now, std::tm& local) { return ::localtime_s(&local, &now) == 0; }
#else
// The two platforms differ in argument order and in how they report success: zero there, a
// non-null pointer here.
bool LocalTime(std::time_t now, std::tm& local) { return ::localtime_r(&now, &local) != nullptr; }
#endif

} // namespace

DialogPlatform::DialogPlatform(MainDialog& dialog, GuiThread& gui)
    : dialog_(dialog)
    , gui_(gui)
    , queue_(gui, dialog)
{
}

void DialogPlatform::AppendLog(const std::string& text)
{
    queue_.AppendLog(text);
}

bool DialogPlatform::AskYesNo(const std::string& question)
{
    return queue_.Answer([&] { return dialog_.RunModal([&] { return dialog_.View().AskYesNo(question); }); });
}

bool DialogPlatform::AskAddressAndSize(std::uint32_t& address, std::uint32_t& size)
{
    // The form starts from the caller's values, and both references are written only after OK, so
    // a cancelled dialog leaves address and size as they were.
    return queue_.Answer([&] {
        AddressSizeForm form(address, size);
        if (!dialog_.RunModal([&] { return dialog_.View().AskAddressAndSize(form); }))
            return false;
        address = form.Address();
        size = form.Size();
        return true;
    });
}

std::optional<Platform::SaveChoice> DialogPlatform::AskSaveFile()
{
    return queue_.Answer([&] { return dialog_.RunModal([&] { return dialog_.View().ChooseSaveFile(); }); });
}

int DialogPlatform::ReadSettingInt(const std::string& name, int fallback)
{
    // The fallback applies only when the view has no value to give for that name; a stored 0 is
    // returned as 0.
    return queue_.Answer([&] { return dialog_.View().ReadSettingInt(name).value_or(fallback); });
}

void DialogPlatform::WriteSettingInt(const std::string& name, int value)
{
    // Name and value are captured as copies because the posted work may run after this call has
    // returned, when the caller's string could be gone.
    queue_.Post([this, name, value] { dialog_.View().WriteSettingInt(name, value); });
}

void DialogPlatform::WriteSettingString(const std::string& name, const std::string& value)
{
    queue_.Post([this, name, value] { dialog_.View().WriteSettingString(name, value); });
}

void DialogPlatform::Sleep(std::chrono::milliseconds duration)
{
    gui_.Sleep(duration);
}

void DialogPlatform::ClearLog()
{
    queue_.Post([this] { dialog_.ClearLog(); });
}

void DialogPlatform::SetProgressRange(std::uint16_t upper)
{
    queue_.SetProgressRange(upper);
}

void DialogPlatform::SetProgressPos(int position)
{
    queue_.SetProgressPos(position);
}

void DialogPlatform::SetProgressCaption(const std::string& caption)
{
    queue_.SetProgressCaption(caption);
}

void DialogPlatform::SetProgressBackground(Rgb color)
{
    queue_.Post([this, color] { dialog_.View().ShowProgressBackground(color); });
}

void DialogPlatform::EnableJobControls(bool enable)
{
    queue_.Post([this, enable] { dialog_.EnableJobControlsForJob(enable); });
}

int DialogPlatform::DeviceSelectionIndex()
{
    // The list is disabled and its refreshes wait while a job runs, so the
    // selection taken at the start stands; asking would wait for a repaint.
    if (!queue_.OnGuiThread()) {
        // Loaded once into a local, so the value tested is the value returned even if
        // SetJobSelection clears it in between. Without a stored selection the call falls through
        // and asks the dialog.
        if (const int atStart = jobSelection_.load(); atStart != kNoJobSelection)
            return atStart;
    }
    return queue_.Answer([&] { return dialog_.SelectedIndex(); });
}

void DialogPlatform::SetJobSelection(std::optional<int> selection)
{
    // No selection is stored as -2, so -2 can't be used as a real selection.
    jobSelection_ = selection.value_or(kNoJobSelection);
}

std::string DialogPlatform::LocalTimeText()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    char text[16] = {};
    // The text takes eight characters and a terminator, such as 09:05:07, which fits the 16 bytes.
    // A failed conversion gives an empty string.
    if (!LocalTime(now, local) || std::strftime(text, sizeof text, "%H:%M:%S", &local) == 0)
        return {};
    return text;
}

void DialogPlatform::RequestClose()
{
    // After everything queued before it, and never waiting: the close is
    // asked for once the current call chain has returned.
    queue_.Post([this] { gui_.Wake([this] { dialog_.OnCloseRequest(true); }, std::chrono::milliseconds(0)); });
}

} // namespace velm::dialog
