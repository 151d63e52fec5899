// SPDX-License-Identifier: Apache-2.0
// The platform from a job's worker: calls reach the view on the GUI thread in
// the order the job made them, answers wait for everything before them, and
// progress merges without reordering.
#include "support/DialogFixture.h"

#include <gtest/gtest.h>

#include <thread>

namespace velm::dialogtest {
namespace {

using DisplayQueueTest = DialogFixture;

// The question handler copies the view at the moment it is asked, so the checks below cover what
// was on show before the question, not what had arrived by the end of the test.
TEST_F(DisplayQueueTest, EverythingBeforeAQuestionShowsFirst)
{
    Open();
    struct Seen {
        std::string log;
        int position = -1;
        std::string caption;
        std::optional<Rgb> background;
        bool controls = true;
        std::string question;
    } seen;
    // The returned true travels back to the worker as the result of its AskYesNo call.
    view.onAskYesNo = [&](const std::string& question) {
        seen = {view.log, view.position, view.caption, view.background, view.controlsEnabled, question};
        return true;
    };
    bool answer = false;
    auto& platform = dialog->Platform();
    std::thread worker([&] {
        // The clear must take effect between the two appends: applied too early it would leave
        // "stale" in the log, applied too late it would lose "one".
        platform.AppendLog("stale");
        platform.ClearLog();
        platform.EnableJobControls(false);
        platform.AppendLog("one");
        platform.SetProgressRange(10);
        // Positions 0 to 7 may be merged on the way, so only the last pair, 7 and "Program: 7", is
        // expected in the view.
        for (int page = 0; page <= 7; ++page) {
            platform.SetProgressPos(page);
            platform.SetProgressCaption("Program: " + std::to_string(page));
        }
        platform.SetProgressBackground({0, 155, 0});
        // CR LF counts as one line break, so this single entry ends up as the two lines "two" and
        // "lines".
        platform.AppendLog("two\r\nlines");
        answer = platform.AskYesNo("Remove it?");
    });
    // The queue has to be run before the join: the worker sits in AskYesNo until this thread
    // answers, so joining first would hang. The join then makes it safe to read answer, which the
    // worker writes.
    ASSERT_TRUE(gui.RunUntil([&] { return !seen.question.empty(); }));
    worker.join();
    EXPECT_TRUE(answer);
    EXPECT_EQ(seen.question, "Remove it?");
    EXPECT_EQ(seen.log, "one\ntwo\nlines\n");
    EXPECT_EQ(seen.position, 7);
    EXPECT_EQ(seen.caption, "Program: 7");
    EXPECT_EQ(seen.background, (Rgb{0, 155, 0}));
    EXPECT_FALSE(seen.controls);
}

// Forty log lines and a thousand progress calls wake the GUI thread once
// each way, not once per call.
TEST_F(DisplayQueueTest, DisplayCallsAreBatched)
{
    Open();
    auto& platform = dialog->Platform();
    std::thread worker([&] {
        for (int i = 0; i < 40; ++i)
            platform.AppendLog("line " + std::to_string(i));
        for (int i = 0; i < 1000; ++i)
            platform.SetProgressPos(i);
    });
    // None of these calls waits for an answer, so the worker can finish before the queue is run.
    // All 1040 calls are then still queued behind a single pending wake-up.
    worker.join();
    EXPECT_EQ(gui.Pending(), 1u);
    gui.RunPending();
    EXPECT_EQ(view.LogLines().size(), 40u);
    // One entry is recorded per append to the view, so the 40 lines went in together as one batch.
    EXPECT_EQ(view.appendsFollowing.size(), 1u);
    EXPECT_EQ(view.position, 999);
}

TEST_F(DisplayQueueTest, ProgressAloneWaitsForAFrame)
{
    Open();
    auto& platform = dialog->Platform();
    std::thread worker([&] {
        platform.SetProgressRange(4);
        platform.SetProgressPos(3);
        platform.SetProgressCaption("Verify: 08000300H");
    });
    worker.join();
    EXPECT_EQ(gui.Pending(), 1u);
    // The worker is done, yet its caption is not in the view: progress calls also go through the
    // queue and show only once the GUI thread runs it.
    EXPECT_EQ(view.caption, "");
    gui.RunPending();
    EXPECT_EQ(view.upper, std::optional<std::uint16_t>(4));
    EXPECT_EQ(view.position, 3);
    EXPECT_EQ(view.caption, "Verify: 08000300H");
}

// Merging may join a range with the position that follows it, but must not reach across the next
// range. Keeping only the latest values would drop 100 and 90 altogether.
TEST_F(DisplayQueueTest, PositionBeforeANewRangeKeepsItsOrder)
{
    Open();
    auto& platform = dialog->Platform();
    std::thread worker([&] {
        platform.SetProgressRange(100);
        platform.SetProgressPos(90);
        platform.SetProgressRange(10); // 90 is outside: the bar starts over
        platform.SetProgressPos(5);
    });
    worker.join();
    gui.RunPending();
    // Four calls become two changes: range 100 with position 90, then range 10 with position 5.
    ASSERT_EQ(view.progressShown.size(), 2u);
    EXPECT_EQ(view.progressShown[0].upper, std::optional<std::uint16_t>(100));
    EXPECT_EQ(view.progressShown[0].position, std::optional<int>(90));
    EXPECT_EQ(view.progressShown[1].upper, std::optional<std::uint16_t>(10));
    EXPECT_EQ(view.progressShown[1].position, std::optional<int>(5));
}

// Calls made on the GUI thread itself run at once, after what was queued.
TEST_F(DisplayQueueTest, CallsOnTheGuiThreadRunAtOnceInOrder)
{
    Open();
    auto& platform = dialog->Platform();
    std::thread worker([&] { platform.AppendLog("from the worker"); });
    worker.join();
    // The worker's line is still queued here, as nothing has run the queue since. This append has
    // to show it first, or the two lines would appear in the wrong order.
    platform.AppendLog("from the window");
    EXPECT_EQ(view.log, "from the worker\nfrom the window\n");
    // The setting is stored as text, "3", and read back as a number; a name with no entry gives
    // the caller's default, here 42.
    platform.WriteSettingInt("UsbPort", 3);
    EXPECT_EQ(view.settings.at("UsbPort"), "3");
    EXPECT_EQ(platform.ReadSettingInt("UsbPort", 0), 3);
    EXPECT_EQ(platform.ReadSettingInt("Missing", 42), 42);
    EXPECT_EQ(platform.LocalTimeText().size(), 8u); // HH:MM:SS
}

} // namespace
} // namespace velm::dialogtest
