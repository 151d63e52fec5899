// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace velm::dialog {

// What a view's toolkit lends the dialog: its GUI thread. The
// dialog and its display queue live on that thread; the job's worker reaches
// them only through these calls.
class GuiThread {
public:
    virtual ~GuiThread() = default;

    // Runs `task` on the GUI thread and returns once it has run. Called from
    // another thread only (the GUI thread would wait for itself).
    virtual void RunAndWait(const std::function<void()>& task) = 0;

    // Wakes the GUI thread to run `task` once it is free and `delay` has
    // passed; never waits. From any thread. Tasks woken with the same delay
    // run in the order they were woken. A task still waiting when the view
    // goes away is dropped.
    virtual void Wake(std::function<void()> task, std::chrono::milliseconds delay) = 0;

    // The job's pauses. A toolkit whose job runs on its own thread blocks
    // that thread; one that runs the job on the GUI thread (the web page)
    // yields to the GUI meanwhile.
    virtual void Sleep(std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); }
};

} // namespace velm::dialog
