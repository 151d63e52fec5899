// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "dialog/GuiThread.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <variant>
#include <vector>

namespace velm::dialog {

// Consecutive progress calls, merged: only the last value of each shows.
struct ProgressChange {
    std::optional<std::uint16_t> upper;
    std::optional<int> position;
    std::optional<std::string> caption;
};

// Where the queue's log and progress steps land, on the GUI thread.
class DisplayTarget {
public:
    virtual ~DisplayTarget() = default;
    virtual void ShowLogLines(const std::vector<std::string>& lines) = 0;
    virtual void ShowProgress(const ProgressChange& change) = 0;
};

// The ordered queue between the job's worker and the GUI thread. A call made
// on the GUI thread (the thread that built the queue) is carried out at once,
// after everything queued before it.
//
// - Answer() runs a call that answers on the GUI thread and waits for it,
//   after everything queued before it.
// - Display calls (log lines, progress, other actions) join the queue; the
//   worker does not wait for them: a round trip and a repaint per log line
//   or per 256-byte page would make the window's Download far slower than
//   the console's, and nobody can read 40 updates a second anyway.
// - Consecutive progress changes merge into one, and a queue that holds only
//   progress is shown at the next frame (25 ms); anything else is shown as
//   soon as the GUI thread is free.
class DisplayQueue {
public:
    DisplayQueue(GuiThread& gui, DisplayTarget& target);

    bool OnGuiThread() const { return std::this_thread::get_id() == guiThread_; }

    template <typename Fn>
    std::invoke_result_t<Fn> Answer(Fn&& fn)
    {
        using Result = std::invoke_result_t<Fn>;
        if (OnGuiThread()) {
            Flush();
            return fn();
        }
        if constexpr (std::is_void_v<Result>) {
            gui_.RunAndWait([&] {
                Flush();
                fn();
            });
        } else {
            std::optional<Result> result;
            gui_.RunAndWait([&] {
                Flush();
                result.emplace(fn());
            });
            return std::move(*result);
        }
    }

    void AppendLog(std::string line);
    void SetProgressRange(std::uint16_t upper);
    void SetProgressPos(int position);
    void SetProgressCaption(std::string caption);
    // Any other display call, carried out in its place in the order.
    void Post(std::function<void()> action);

    // Carries out what the queue holds; GUI thread only.
    void Flush();

private:
    struct LogLines {
        std::vector<std::string> lines;
    };
    using Action = std::function<void()>;
    using Step = std::variant<LogLines, ProgressChange, Action>;

    // Adds to the queue: `merge` folds the change into the last step when
    // that is of the same kind and `mergeable` says it may, else into a new one.
    template <typename Kind, typename Merge>
    void Enqueue(Merge&& merge, bool (*mergeable)(const Kind&) = nullptr);
    void Carry(Step& step);

    GuiThread& gui_;
    DisplayTarget& target_;
    const std::thread::id guiThread_;

    std::mutex mutex_;
    std::vector<Step> queue_;
    bool flushWoken_ = false;
    bool frameWoken_ = false;
};

} // namespace velm::dialog
