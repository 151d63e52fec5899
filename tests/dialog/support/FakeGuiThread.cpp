// SPDX-License-Identifier: Apache-2.0
#include "support/FakeGuiThread.h"

#include <memory>

namespace velm::dialogtest {

// Queues tasks passed to Wake and runs them on whichever thread calls RunUntil or RunPending. Wake
// appends under mutex_ and signals woken_; RunOne takes from the front. RunAndWait uses the same
// queue, so the thread that drains it must not call it: it would wait for itself.
void FakeGuiThread::RunAndWait(const std::function<void()>& task)
{
    struct Done {
        std::mutex mutex;
        std::condition_variable cv;
        bool done = false;
    };
    auto done = std::make_shared<Done>();
    // Capturing task by reference works because this call returns only after it has run; done is
    // shared so its mutex outlives the waiter's return.
    Wake(
        [&task, done] {
            task();
            std::lock_guard lock(done->mutex);
            done->done = true;
            done->cv.notify_all();
        },
        std::chrono::milliseconds(0));
    std::unique_lock lock(done->mutex);
    done->cv.wait(lock, [&] { return done->done; });
}

void FakeGuiThread::Wake(std::function<void()> task, std::chrono::milliseconds)
{
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
    woken_.notify_all();
}

bool FakeGuiThread::RunOne()
{
    std::function<void()> task;
    {
        std::lock_guard lock(mutex_);
        if (tasks_.empty())
            return false;
        task = std::move(tasks_.front());
        tasks_.pop_front();
    }
    // Runs with the mutex released, since a task may call Wake, which locks it again.
    task();
    return true;
}

void FakeGuiThread::RunPending()
{
    while (RunOne()) {
    }
}

std::size_t FakeGuiThread::Pending()
{
    std::lock_guard lock(mutex_);
    return tasks_.size();
}

bool FakeGuiThread::RunUntil(const std::function<bool()>& done, std::chrono::seconds limit)
{
    // `done` may turn true with no task woken (a worker that returns), so
    // it is asked again at least every millisecond.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        RunPending();
        // Asked before the deadline is checked, so even a zero limit gets one full round.
        if (done())
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::unique_lock lock(mutex_);
        woken_.wait_for(lock, std::chrono::milliseconds(1), [this] { return !tasks_.empty(); });
    }
}

} // namespace velm::dialogtest
