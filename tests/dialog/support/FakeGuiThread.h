// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "dialog/GuiThread.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

namespace velm::dialogtest {

// The test's own thread plays the GUI thread: woken tasks wait in one list,
// in the order they came (whatever their delay), until the test runs them.
class FakeGuiThread : public dialog::GuiThread {
public:
    void RunAndWait(const std::function<void()>& task) override;
    void Wake(std::function<void()> task, std::chrono::milliseconds delay) override;

    // Runs woken tasks until `done` holds; false when it still does not
    // after `limit` (a hang, not a measurement).
    bool RunUntil(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(60));
    // Runs the tasks woken so far, and those they wake.
    void RunPending();
    std::size_t Pending();

private:
    bool RunOne();

    std::mutex mutex_;
    std::condition_variable woken_;
    std::deque<std::function<void()>> tasks_;
};

} // namespace velm::dialogtest
