// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "support/FakeGuiThread.h"
#include "support/RecordingView.h"

#include "dialog/MainDialog.h"
#include "sim/SimBus.h"
#include "chip/ModelTable.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace velm::dialogtest {

inline const std::string kBlinky = VELM_EXAMPLES_DIR "/blinky-velma100.hex";

// A main dialog on virtual chips, its view a recording one, the test's
// thread its GUI thread.
class DialogFixture : public ::testing::Test {
protected:
    void Open(std::string commandLine = {})
    {
        dialog = std::make_unique<dialog::MainDialog>(view, gui, bus, std::move(commandLine));
        dialog->Start();
    }

    void TearDown() override
    {
        if (dialog) {
            // As a view does before it goes: the worker's last calls through.
            EXPECT_TRUE(gui.RunUntil([this] { return !dialog->Runner().Running(); })) << "the worker never returned";
            gui.RunPending();
        }
        dialog.reset();
    }

    // Runs the GUI thread until the dialog has handled `count` job ends.
    void RunUntilJobsEnded(std::size_t count = 1)
    {
        ASSERT_TRUE(gui.RunUntil([&] { return view.jobsEnded.size() >= count; })) << "the job never ended";
    }

    // Blocks without running the GUI thread until the worker has returned:
    // the dialog has not seen the job's end yet.
    void WaitForWorkerOnly()
    {
        while (dialog->Runner().Running())
            std::this_thread::yield();
    }

    sim::SimBus bus;
    FakeGuiThread gui;
    RecordingView view;
    std::unique_ptr<dialog::MainDialog> dialog;
};

} // namespace velm::dialogtest
