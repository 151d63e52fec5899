// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "dialog/GuiThread.h"

#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

namespace velm::win32 {

// The GUI thread of a window, reached through messages posted to it. Any
// message loop of that thread dispatches them, a MessageBox's or a file
// dialog's included, so a worker's call gets through while the user answers
// a question of the window.
class WindowGuiThread : public dialog::GuiThread {
public:
    static constexpr UINT kWakeMessage = WM_APP + 1;
    static constexpr UINT_PTR kTimerId = 0x5E1F;

    WindowGuiThread() = default;
    ~WindowGuiThread() override;
    WindowGuiThread(const WindowGuiThread&) = delete;
    WindowGuiThread& operator=(const WindowGuiThread&) = delete;

    // The window whose messages carry the tasks; tasks woken before it
    // existed are posted now.
    void Attach(HWND window);
    // The window is going: waiting tasks are dropped and no new ones are
    // taken, except the calls that wait for an answer, which stay queued
    // for RunWaitingCalls so that no caller is left hanging.
    void Detach();
    // The window procedure's share: true when `message` was one of ours.
    bool HandleMessage(UINT message, WPARAM wParam);
    // After Detach, on the GUI thread: runs the calls that wait for an
    // answer, waiting up to `timeout` for one to come; true if any ran.
    bool RunWaitingCalls(std::chrono::milliseconds timeout);

    void RunAndWait(const std::function<void()>& task) override;
    void Wake(std::function<void()> task, std::chrono::milliseconds delay) override;

private:
    using Clock = std::chrono::steady_clock;
    struct Delayed {
        Clock::time_point due;
        std::uint64_t order;
        std::function<void()> task;
    };
    struct Ready {
        std::function<void()> task;
        bool answers = false; // a RunAndWait call, kept through Detach
    };

    void PostWake(std::unique_lock<std::mutex>& lock);
    void RunReady();
    void RunDue();
    void ArmTimer();

    std::mutex mutex_;
    std::condition_variable changed_;
    HWND window_ = nullptr;
    bool detached_ = false;
    bool wakePosted_ = false;
    std::uint64_t nextOrder_ = 0;
    std::deque<Ready> ready_;
    std::vector<Delayed> delayed_; // by due time, then by order of waking
};

} // namespace velm::win32
