// SPDX-License-Identifier: Apache-2.0
#include "WindowDriver.h"

#include "dialog/DialogTexts.h"
#include "host/BackendFactory.h"
#include "win32/WideText.h"

#include <commctrl.h>
#include <gtest/gtest.h>

#include <stdexcept>

namespace velm::win32::test {
namespace {

// Long enough for any job on the virtual chip under Wine; only a failing
// test ever waits this long.
constexpr auto kWatchdog = std::chrono::seconds(60);

} // namespace

// Removes the test program's key with everything below it. The result is ignored, so a key that
// does not exist yet is no error.
void WindowDriver::ClearSettings()
{
    const std::wstring key = L"Software\\" + Wide(dialog::texts::kSettingsOrganization) + L"\\" + kTestApplication;
    ::RegDeleteTreeW(HKEY_CURRENT_USER, key.c_str());
}

// Returns once the GUI thread has handed over the window's handle. view_ is written before that
// promise is set, so the test's thread can read it afterwards without a lock. A model list that
// yields no bus throws before the thread starts.
WindowDriver::WindowDriver(const std::string& models, std::string commandLine)
    : bus_(std::make_unique<sim::SimBus>())
    , commandLine_(std::move(commandLine))
{
    static const bool controls = [] {
        INITCOMMONCONTROLSEX init{sizeof init, ICC_WIN95_CLASSES};
        return ::InitCommonControlsEx(&init) != FALSE;
    }();
    (void)controls;
    if (!models.empty()) {
        std::string error;
        bus_ = host::MakeSimBus(models, error);
        if (!bus_)
            throw std::runtime_error(error);
    }
    std::promise<HWND> shown;
    std::future<HWND> shownWindow = shown.get_future();
    std::promise<INT_PTR> closed;
    // Shared, because Closed, WaitForClose and the destructor all consult it, and get may be
    // called more than once.
    closed_ = closed.get_future().share();
    gui_ = std::thread([this, shown = std::move(shown), closed = std::move(closed)]() mutable {
        // The window and its dialog belong to this thread from the start.
        MainWindow view(*bus_, commandLine_, kTestApplication);
        // Count and result change under one lock, so a waiter that sees the new count also finds
        // its entry in results_.
        view.jobEnded = [this](ResultCode result) {
            std::lock_guard lock(mutex_);
            ++jobsEnded_;
            results_.push_back(result);
            ended_.notify_all();
        };
        view_ = &view;
        view.Gui().Wake([&view, &shown] { shown.set_value(view.Handle()); }, std::chrono::milliseconds(0));
        const INT_PTR result = view.Run();
        if (result == -1) {
            // Read straight after Run, before another call can replace it, and stored before the
            // promise is set, so the constructor can put it in its message.
            runError_ = ::GetLastError();
            shown.set_value(nullptr);
        }
        closed.set_value(result);
    });
    if (shownWindow.wait_for(kWatchdog) != std::future_status::ready || (window_ = shownWindow.get()) == nullptr) {
        gui_.join();
        throw std::runtime_error("the window did not show (error " + std::to_string(runError_) + ")");
    }
    threadId_ = ::GetWindowThreadProcessId(window_, nullptr);
}

WindowDriver::~WindowDriver()
{
    // As the close box: deferred to a running job's end. A test that failed
    // may have left a job waiting in a dialog: cancelled, so nothing hangs.
    if (!Closed())
        ::PostMessageW(window_, WM_CLOSE, 0, 0);
    // Cancels again every 200 ms, since a further dialog may come up after an earlier round.
    while (closed_.wait_for(std::chrono::milliseconds(200)) != std::future_status::ready)
        CancelDialogs();
    gui_.join();
}

std::wstring WindowDriver::Text(int id) const
{
    HWND item = Item(id);
    const int length = static_cast<int>(::SendMessageW(item, WM_GETTEXTLENGTH, 0, 0));
    // WM_GETTEXT counts the terminating null in its buffer size but not in its result: for "abc"
    // the buffer is 4 long and the text is cut back to 3.
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    text.resize(static_cast<std::size_t>(
        ::SendMessageW(item, WM_GETTEXT, static_cast<WPARAM>(length + 1), reinterpret_cast<LPARAM>(text.data()))));
    return text;
}

// Hands out results in the order the jobs ended, one per call. If two jobs ended before the first
// call, jobsEnded_ is 2 and jobsWaited_ 0, so two calls return results_[0] and results_[1] without
// blocking. A timeout consumes no result.
ResultCode WindowDriver::WaitForJobEnd()
{
    std::unique_lock lock(mutex_);
    if (!ended_.wait_for(lock, kWatchdog, [this] { return jobsEnded_ > jobsWaited_; })) {
        ADD_FAILURE() << "no job ended";
        return rc::Failed;
    }
    return results_[static_cast<std::size_t>(jobsWaited_++)];
}

int WindowDriver::JobsEnded()
{
    std::lock_guard lock(mutex_);
    return jobsEnded_;
}

namespace {

// Carries the search through the callback's single LPARAM. It only borrows the predicate, which
// must outlive the enumeration.
struct DialogSearch {
    HWND main;
    const std::function<bool(HWND)>* match;
    std::vector<HWND> found;
};

BOOL CALLBACK CollectDialog(HWND candidate, LPARAM data)
{
    auto& search = *reinterpret_cast<DialogSearch*>(data);
    // A longer class name is cut to 15 characters and so still cannot equal the 6-character dialog
    // class.
    wchar_t className[16] = {};
    ::GetClassNameW(candidate, className, 16);
    if (candidate != search.main && std::wstring(className) == L"#32770" && ::IsWindowVisible(candidate)
        && (*search.match)(candidate))
        search.found.push_back(candidate);
    // TRUE keeps the enumeration going, so later matches are collected too.
    return TRUE;
}

std::vector<HWND> ThreadDialogs(DWORD thread, HWND main, const std::function<bool(HWND)>& match)
{
    DialogSearch search{main, &match, {}};
    ::EnumThreadWindows(thread, &CollectDialog, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

} // namespace

// Looks every 20 ms, testing caption and control together, so a dialog whose control does not
// exist yet is picked up in a later round.
HWND WindowDriver::WaitForDialog(const std::function<bool(const std::wstring&)>& match, int childId)
{
    const std::function<bool(HWND)> wanted = [&](HWND dialog) {
        wchar_t caption[256] = {};
        ::GetWindowTextW(dialog, caption, 256);
        return match(caption) && (childId == 0 || ::GetDlgItem(dialog, childId) != nullptr);
    };
    const auto deadline = std::chrono::steady_clock::now() + kWatchdog;
    while (std::chrono::steady_clock::now() < deadline) {
        const auto found = ThreadDialogs(threadId_, window_, wanted);
        if (!found.empty())
            return found.front();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ADD_FAILURE() << "no dialog came up";
    return nullptr;
}

// Posts instead of sending, so the caller does not wait for the dialogs to handle it; they may
// still be open on return.
void WindowDriver::CancelDialogs()
{
    for (HWND dialog : ThreadDialogs(threadId_, window_, [](HWND) { return true; }))
        ::PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
}

INT_PTR WindowDriver::WaitForClose()
{
    if (closed_.wait_for(kWatchdog) != std::future_status::ready) {
        ADD_FAILURE() << "the window did not close";
        return -1;
    }
    return closed_.get();
}

bool WindowDriver::Closed()
{
    return closed_.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

} // namespace velm::win32::test
