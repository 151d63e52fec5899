// SPDX-License-Identifier: Apache-2.0
#include "dialog/DisplayQueue.h"

#include <chrono>
#include <utility>

namespace velm::dialog {
namespace {

// How often the bar follows a running job: about 40 frames a second.
constexpr std::chrono::milliseconds kProgressFrame{25};

} // namespace

// Collects display calls as steps under one mutex and carries them out in order on the GUI thread,
// whose id the constructor records. The public calls hand Enqueue a closure that fills the last
// step or a new one; Flush takes the whole batch and Carry passes each step on. The two woken
// flags share the mutex and hold back further wakes until a Flush clears them.
DisplayQueue::DisplayQueue(GuiThread& gui, DisplayTarget& target)
    : gui_(gui)
    , target_(target)
    , guiThread_(std::this_thread::get_id())
{
}

template <typename Kind, typename Merge>
void DisplayQueue::Enqueue(Merge&& merge, bool (*mergeable)(const Kind&))
{
    constexpr bool isProgress = std::is_same_v<Kind, ProgressChange>;
    bool wakeNow = false;
    bool wakeAtFrame = false;
    {
        std::lock_guard lock(mutex_);
        // Without `mergeable`, the same kind is enough. Positions 1 and 2, range 50, then position
        // 0 leave two steps: {position 2} and {upper 50, position 0}.
        if (queue_.empty() || !std::holds_alternative<Kind>(queue_.back())
            || (mergeable && !mergeable(std::get<Kind>(queue_.back()))))
            queue_.emplace_back(Kind{});
        merge(std::get<Kind>(queue_.back()));
        // A progress change needs no wake of its own when one is due, but a log line after a frame
        // wake still wakes at once.
        if (!isProgress && !flushWoken_)
            wakeNow = flushWoken_ = true;
        else if (isProgress && !flushWoken_ && !frameWoken_)
            wakeAtFrame = frameWoken_ = true;
    }
    // Outside the lock, since Flush locks the same non-recursive mutex.
    if (OnGuiThread())
        Flush();
    else if (wakeNow)
        gui_.Wake([this] { Flush(); }, std::chrono::milliseconds(0));
    else if (wakeAtFrame)
        gui_.Wake([this] { Flush(); }, kProgressFrame);
}

void DisplayQueue::AppendLog(std::string line)
{
    Enqueue<LogLines>([&line](LogLines& log) { log.lines.push_back(std::move(line)); });
}

void DisplayQueue::SetProgressRange(std::uint16_t upper)
{
    // A position set before the new range is applied before it.
    Enqueue<ProgressChange>([upper](ProgressChange& change) { change.upper = upper; },
                            [](const ProgressChange& last) { return !last.position; });
}

void DisplayQueue::SetProgressPos(int position)
{
    Enqueue<ProgressChange>([position](ProgressChange& change) { change.position = position; });
}

void DisplayQueue::SetProgressCaption(std::string caption)
{
    Enqueue<ProgressChange>([&caption](ProgressChange& change) { change.caption = std::move(caption); });
}

void DisplayQueue::Post(std::function<void()> action)
{
    // Refusing every merge keeps a second action from overwriting the first.
    Enqueue<Action>([&action](Action& slot) { slot = std::move(action); },
                    [](const Action&) { return false; });
}

void DisplayQueue::Flush()
{
    std::vector<Step> steps;
    {
        std::lock_guard lock(mutex_);
        // The flags fall under the same lock as the swap, so a step queued afterwards wakes the
        // GUI thread again.
        steps.swap(queue_);
        flushWoken_ = false;
        frameWoken_ = false;
    }
    for (Step& step : steps)
        Carry(step);
}

void DisplayQueue::Carry(Step& step)
{
    if (auto* log = std::get_if<LogLines>(&step))
        target_.ShowLogLines(log->lines);
    else if (auto* progress = std::get_if<ProgressChange>(&step))
        target_.ShowProgress(*progress);
    else
        std::get<Action>(step)();
}

} // namespace velm::dialog
