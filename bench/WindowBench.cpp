// SPDX-License-Identifier: Apache-2.0
// Wall time of one whole Download (erase the sectors, program, verify) of a
// full 384 KiB image into a virtual VelmB200: through the window, started
// from its Download button and followed to its end on the window's event
// loop, against the same job through the console front end's platform.
// BM_WindowOverConsole alternates the two in one loop and reports the ratio,
// so that a noisy machine slows both alike, and the window's thread's own
// CPU time per Download (gui_cpu_ms), which a busy machine hardly moves.
#include "cli/ConsolePlatform.h"
#include "device/ResultCode.h"
#include "jobs/JobRunner.h"
#include "sim/SimBus.h"
#include "chip/ModelTable.h"
#include "context/ProgrammingContext.h"
#include "qt/MainWindow.h"
#include "qt/OutcomeProgressBar.h"

#include "PatternImage.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QEventLoop>
#include <QSettings>
#include <QTemporaryDir>

#include <chrono>
#include <ctime>
#include <cstdlib>
#include <memory>
#include <ostream>
#include <streambuf>

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::uint32_t kImageSize = 0x60000;
constexpr auto kDownload = velm::Operation::TargetDownload;

class NullBuffer : public std::streambuf {
protected:
    int overflow(int c) override { return c; }
    std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

void FillImage(velm::ProgrammingContext& context)
{
    velm::bench::FillPatternImage(*context.imageBuffer);
    context.imageBase = 0x08000000;
    context.imageOffset = 0;
    context.imageSize = kImageSize;
    context.segments.Add(0, kImageSize); // every byte defined
}

// The console front end: log lines to a sink, the bar drawn into another, as
// on a terminal.
struct ConsoleSetup {
    velm::sim::SimBus bus;
    NullBuffer sink;
    std::ostream log{&sink};
    std::ostream bar{&sink};
    velm::cli::ConsolePlatform platform{log, &bar};
    velm::ProgrammingContext context;
    velm::JobRunner runner{context, platform, bus};

    ConsoleSetup()
    {
        bus.Attach(velm::kVelmB200ChipId);
        bus.Recorder().SetEnabled(false);
        context.SelectTargetProfile(velm::kVelmB200ChipId);
        FillImage(context);
        context.jobKind = kDownload;
    }
    velm::ResultCode Run() { return runner.RunJob(); }
};

std::chrono::nanoseconds ThreadCpuTime()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

struct WindowSetup {
    velm::sim::SimBus bus;
    std::unique_ptr<velm::qt::MainWindow> dialog;
    velm::ResultCode last = velm::rc::Ok;

    WindowSetup()
    {
        bus.Attach(velm::kVelmB200ChipId);
        bus.Recorder().SetEnabled(false);
        dialog = std::make_unique<velm::qt::MainWindow>(bus);
        dialog->show();
        FillImage(dialog->Context());
        QObject::connect(dialog.get(), &velm::qt::MainWindow::JobFinished,
                         [this](velm::ResultCode result) { last = result; });
    }

    // CPU time of the window's thread, over every Run().
    std::chrono::duration<double, std::milli> guiCpu{};

    velm::ResultCode Run()
    {
        const auto cpuStart = ThreadCpuTime();
        struct Account {
            WindowSetup& setup;
            std::chrono::nanoseconds start;
            ~Account() { setup.guiCpu += ThreadCpuTime() - start; }
        } account{*this, cpuStart};
        QEventLoop loop;
        QObject::connect(dialog.get(), &velm::qt::MainWindow::JobFinished, &loop, &QEventLoop::quit);
        if (!dialog->StartJob(kDownload))
            return velm::rc::Failed;
        loop.exec();
        return last;
    }
};

void BM_Download384KiB_Console(benchmark::State& state)
{
    ConsoleSetup setup;
    for (auto _ : state) {
        if (const auto result = setup.Run(); result != velm::rc::Ok) {
            state.SkipWithError(("Download failed with code " + std::to_string(velm::CodeValue(result))).c_str());
            return;
        }
    }
}
BENCHMARK(BM_Download384KiB_Console)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Download384KiB_Window(benchmark::State& state)
{
    WindowSetup setup;
    for (auto _ : state) {
        if (const auto result = setup.Run(); result != velm::rc::Ok) {
            state.SkipWithError(("Download failed with code " + std::to_string(velm::CodeValue(result))).c_str());
            return;
        }
    }
    if (setup.dialog->Progress()->Caption() != QStringLiteral("PASS"))
        state.SkipWithError("the bar does not show PASS");
}
BENCHMARK(BM_Download384KiB_Window)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_WindowOverConsole(benchmark::State& state)
{
    ConsoleSetup console;
    WindowSetup window;
    Clock::duration consoleTime{};
    Clock::duration windowTime{};
    for (auto _ : state) {
        const auto t0 = Clock::now();
        const auto a = console.Run();
        const auto t1 = Clock::now();
        const auto b = window.Run();
        const auto t2 = Clock::now();
        if (a != velm::rc::Ok || b != velm::rc::Ok) {
            state.SkipWithError("a Download failed");
            return;
        }
        consoleTime += t1 - t0;
        windowTime += t2 - t1;
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["console_ms"] = std::chrono::duration<double, std::milli>(consoleTime).count() / n;
    state.counters["window_ms"] = std::chrono::duration<double, std::milli>(windowTime).count() / n;
    state.counters["gui_cpu_ms"] = window.guiCpu.count() / n;
    state.counters["window_over_console"] =
        std::chrono::duration<double>(windowTime).count() / std::chrono::duration<double>(consoleTime).count();
}
BENCHMARK(BM_WindowOverConsole)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

} // namespace

int main(int argc, char** argv)
{
    if (!std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    // The window writes "UsbPort"; keep the user's own settings out of it.
    QTemporaryDir settings;
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings.path());
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
