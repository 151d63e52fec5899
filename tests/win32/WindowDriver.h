// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "device/ResultCode.h"
#include "sim/SimBus.h"
#include "win32/MainWindow.h"

#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace velm::win32::test {

// The settings key of the window under test: the program's own name, so a
// user's settings are never read or written.
inline constexpr wchar_t kTestApplication[] = L"velm_win32_tests";

// The real main window on a GUI thread of its own, driven from the test's
// thread as a user would: messages to its controls, read back through them.
// Against virtual chips.
class WindowDriver {
public:
    // `models`: the chips on the bus, e.g. "VelmA100,VelmB200" (none when empty).
    explicit WindowDriver(const std::string& models, std::string commandLine = {});
    ~WindowDriver();

    sim::SimBus& Bus() { return *bus_; }
    HWND Window() const { return window_; }
    HWND Item(int id) const { return ::GetDlgItem(window_, id); }
    MainWindow& View() { return *view_; }

    // Runs `task` on the window's thread and waits for it.
    void OnGui(const std::function<void()>& task) { view_->Gui().RunAndWait(task); }

    std::wstring Text(int id) const;
    std::wstring LogText() const { return Text(1013); }
    void Click(int id) { ::SendMessageW(Item(id), BM_CLICK, 0, 0); }
    // For a click that opens a modal dialog: returns at once.
    void PostClick(int id)
    {
        ::PostMessageW(window_, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(Item(id)));
    }

    // Waits for the next job end (a watchdog, not a timing); its result.
    ResultCode WaitForJobEnd();
    int JobsEnded();
    // Waits for a dialog of the window's thread other than the main window
    // whose caption satisfies `match` and that holds a control `childId`
    // (0: any); null after the watchdog's time.
    HWND WaitForDialog(const std::function<bool(const std::wstring&)>& match, int childId = 0);
    // Cancels every dialog the window's thread shows besides the window.
    void CancelDialogs();
    // Waits until the window has closed: its Run's result.
    INT_PTR WaitForClose();
    bool Closed();

    static void ClearSettings();

private:
    std::unique_ptr<sim::SimBus> bus_;
    std::string commandLine_;
    std::thread gui_;
    MainWindow* view_ = nullptr;
    HWND window_ = nullptr;
    DWORD threadId_ = 0;
    DWORD runError_ = 0;
    std::shared_future<INT_PTR> closed_;
    std::mutex mutex_;
    std::condition_variable ended_;
    int jobsEnded_ = 0;
    int jobsWaited_ = 0;
    std::vector<ResultCode> results_;
};

} // namespace velm::win32::test
