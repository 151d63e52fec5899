// SPDX-License-Identifier: Apache-2.0
#include "win32/WindowGuiThread.h"

#include <algorithm>

namespace velm::win32 {

// Runs tasks from other threads on a window's GUI thread: RunAndWait and Wake queue them under one
// mutex and post a wake message, and HandleMessage takes them out and runs them with the mutex
// free. Tasks due now wait first in, first out; delayed ones sit in a list sorted by due time, for
// which a single window timer is armed. After Detach, RunWaitingCalls takes the place of the
// window's messages.
WindowGuiThread::~WindowGuiThread()
{
    Detach();
}

void WindowGuiThread::Attach(HWND window)
{
    std::unique_lock lock(mutex_);
    window_ = window;
    detached_ = false;
    if (!ready_.empty() || !delayed_.empty())
        PostWake(lock);
}

void WindowGuiThread::Detach()
{
    std::unique_lock lock(mutex_);
    if (window_ != nullptr)
        ::KillTimer(window_, kTimerId);
    window_ = nullptr;
    detached_ = true;
    delayed_.clear();
    std::erase_if(ready_, [](const Ready& ready) { return !ready.answers; });
    changed_.notify_all();
}

void WindowGuiThread::PostWake(std::unique_lock<std::mutex>&)
{
    // One wake in flight is enough, as RunReady empties the queue. The flag is set only when the
    // post succeeds, so the next call tries again after a failure.
    if (wakePosted_ || window_ == nullptr)
        return;
    if (::PostMessageW(window_, kWakeMessage, 0, 0))
        wakePosted_ = true;
}

bool WindowGuiThread::HandleMessage(UINT message, WPARAM wParam)
{
    if (message == kWakeMessage) {
        {
            std::lock_guard lock(mutex_);
            // Cleared before the tasks run, so that one queued during the run posts a new wake
            // instead of being left behind.
            wakePosted_ = false;
        }
        RunReady();
        RunDue();
        return true;
    }
    if (message == WM_TIMER && wParam == kTimerId) {
        RunDue();
        return true;
    }
    return false;
}

void WindowGuiThread::RunReady()
{
    // One at a time: a task may open a dialog whose loop dispatches the next
    // wake, which then carries on from here in the same order.
    for (;;) {
        std::function<void()> task;
        {
            std::lock_guard lock(mutex_);
            if (ready_.empty())
                return;
            task = std::move(ready_.front().task);
            ready_.pop_front();
        }
        task();
    }
}

void WindowGuiThread::RunDue()
{
    for (;;) {
        std::function<void()> task;
        {
            std::lock_guard lock(mutex_);
            if (delayed_.empty() || delayed_.front().due > Clock::now())
                break;
            task = std::move(delayed_.front().task);
            delayed_.erase(delayed_.begin());
        }
        task();
    }
    ArmTimer();
}

void WindowGuiThread::ArmTimer()
{
    std::lock_guard lock(mutex_);
    if (window_ == nullptr)
        return;
    if (delayed_.empty()) {
        ::KillTimer(window_, kTimerId);
        return;
    }
    // Rounded up, since a timer that fires early would find nothing due: 3.2 ms left become 4. An
    // entry already overdue gives a negative wait, which is raised to 1.
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(delayed_.front().due - Clock::now());
    ::SetTimer(window_, kTimerId, static_cast<UINT>(std::max<std::chrono::milliseconds::rep>(wait.count(), 1)),
               nullptr);
}

bool WindowGuiThread::RunWaitingCalls(std::chrono::milliseconds timeout)
{
    {
        std::unique_lock lock(mutex_);
        if (!changed_.wait_for(lock, timeout, [this] { return !ready_.empty(); }))
            return false;
    }
    RunReady();
    return true;
}

void WindowGuiThread::RunAndWait(const std::function<void()>& task)
{
    bool finished = false;
    std::unique_lock lock(mutex_);
    // The references stay valid because the caller blocks until `finished` is set. It must
    // therefore not be the thread that runs the queue.
    ready_.push_back({[this, &task, &finished] {
                          task();
                          std::lock_guard done(mutex_);
                          finished = true;
                          changed_.notify_all();
                      },
                      true});
    changed_.notify_all();
    PostWake(lock);
    changed_.wait(lock, [&] { return finished; });
}

void WindowGuiThread::Wake(std::function<void()> task, std::chrono::milliseconds delay)
{
    std::unique_lock lock(mutex_);
    if (detached_)
        return;
    if (delay.count() <= 0) {
        ready_.push_back({std::move(task), false});
    } else {
        // The timer is armed on the GUI thread, which the wake reaches.
        Delayed entry{Clock::now() + delay, nextOrder_++, std::move(task)};
        // Keeps the earliest entry in front, where RunDue and ArmTimer look. Equal due times run
        // in the order they were woken.
        const auto place = std::upper_bound(delayed_.begin(), delayed_.end(), entry,
                                            [](const Delayed& a, const Delayed& b) {
                                                return a.due < b.due || (a.due == b.due && a.order < b.order);
                                            });
        delayed_.insert(place, std::move(entry));
    }
    PostWake(lock);
}

} // namespace velm::win32
