// SPDX-License-Identifier: Apache-2.0
// Production use, measured in one run so that the shared machine's noise
// cancels out in the ratios:
//
// AllBoards: a 32 KiB Download on 8 virtual boards at once (one worker per
// board, as `velm download --all` runs it) against the same on 1 board, with
// every round trip lasting its modelled time for real (1 ms latency, 12 Mbit/s
// packets, the chips' erase and program times). Counter ratio = wall time of
// 8 boards / wall time of 1 board; the boards share nothing but the bus, so
// the target is close to 1 (at most 1.3).
//
// JsonEvents: one 384 KiB Download into a VelmB200 with its log and progress
// as JSON Lines events against the console's text output, both written to a
// stream that discards them. Counter ratio = CPU time with JSON / CPU time
// with text (target at most 1.10).
#include "cli/ConsolePlatform.h"
#include "host/BoardJob.h"
#include "host/JsonEventSink.h"
#include "host/TextEventSink.h"
#include "jobs/JobRunner.h"
#include "sim/BusModel.h"
#include "sim/SimBus.h"
#include "chip/DeviceListing.h"
#include "context/ProgrammingContext.h"

#include "PatternImage.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <ctime>
#include <memory>
#include <ostream>
#include <streambuf>
#include <vector>

namespace {

constexpr std::uint16_t kVelmA100 = 0x448;
constexpr std::uint16_t kVelmB200 = 0x413;

// Places `size` bytes of the pattern at the flash base, every byte defined.
void PlacePattern(velm::ProgrammingContext& context, std::uint32_t size)
{
    velm::bench::FillPatternImage(*context.imageBuffer);
    context.imageBase = 0x08000000;
    context.imageOffset = 0;
    context.imageSize = size;
    context.segments.Clear();
    context.segments.Add(0, size);
}

class NullBuffer : public std::streambuf {
protected:
    int overflow(int c) override { return c; }
    std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

double ThreadCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Wall seconds of one --all Download on `boards` fresh virtual chips.
double AllBoardsSeconds(int boards)
{
    velm::sim::SimBus bus;
    for (int i = 0; i < boards; ++i)
        bus.Attach(i % 2 == 0 ? kVelmA100 : kVelmB200);
    bus.SetRealTime(velm::sim::kFrameRoundTrip);
    velm::host::BoardJob job;
    job.command = "download";
    job.jobKind = velm::Operation::TargetDownload;
    job.prepare = [](velm::ProgrammingContext& context, velm::Platform&, std::string&) {
        PlacePattern(context, 32 * 1024);
        return true;
    };
    velm::host::NullEventSink sink;
    std::vector<std::unique_ptr<velm::host::BoardJobRun>> runs;
    const auto entries = velm::ListDeviceEntries(bus);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        runs.push_back(std::make_unique<velm::host::BoardJobRun>(bus, job, entries[i], static_cast<int>(i), sink));
        std::string error;
        runs.back()->Prepare(error);
    }
    const auto start = std::chrono::steady_clock::now();
    const auto outcomes = velm::host::RunBoardsInParallel(runs, nullptr);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (velm::host::FirstFailure(outcomes) != velm::rc::Ok)
        return -1;
    return seconds;
}

// Times `base` and `other` alternately in one run, so that the ratio of their
// means is measured under the same load; a negative time means a failed run.
template <typename Base, typename Other>
void CompareInOneRun(benchmark::State& state, const char* baseName, Base base, const char* otherName, Other other)
{
    double baseSum = 0, otherSum = 0;
    for (auto _ : state) {
        const double baseTime = base();
        const double otherTime = other();
        if (baseTime < 0 || otherTime < 0) {
            state.SkipWithError("a job failed");
            return;
        }
        baseSum += baseTime;
        otherSum += otherTime;
    }
    const double n = static_cast<double>(state.iterations());
    state.counters[baseName] = baseSum / n;
    state.counters[otherName] = otherSum / n;
    state.counters["ratio"] = otherSum / baseSum;
}

void AllBoards(benchmark::State& state)
{
    CompareInOneRun(state, "one_board_s", [] { return AllBoardsSeconds(1); }, "eight_boards_s",
                    [] { return AllBoardsSeconds(8); });
}
BENCHMARK(AllBoards)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// CPU seconds of one Download into a fresh VelmB200, as text or as JSON.
double DownloadCpuSeconds(bool json)
{
    velm::sim::SimBus bus;
    bus.Attach(kVelmB200);
    bus.Recorder().SetEnabled(false);
    const auto entries = velm::ListDeviceEntries(bus);
    NullBuffer discard;
    std::ostream out(&discard);
    velm::ResultCode result = velm::rc::Failed;
    double start = 0;
    if (json) {
        velm::host::BoardJob job;
        job.command = "download";
        job.jobKind = velm::Operation::TargetDownload;
        job.prepare = [](velm::ProgrammingContext& context, velm::Platform&, std::string&) {
            PlacePattern(context, velm::kImageBufferSize);
            return true;
        };
        velm::host::JsonEventSink sink(out);
        velm::host::BoardJobRun run(bus, job, entries.at(0), 0, sink);
        start = ThreadCpuSeconds();
        std::string error;
        run.Prepare(error);
        result = run.Run(nullptr).code;
    } else {
        velm::cli::ConsolePlatform platform(out, nullptr);
        velm::ProgrammingContext context;
        start = ThreadCpuSeconds();
        context.SelectTargetProfile(kVelmB200);
        PlacePattern(context, velm::kImageBufferSize);
        context.jobKind = velm::Operation::TargetDownload;
        velm::JobRunner runner(context, platform, bus);
        result = runner.RunJob();
    }
    const double seconds = ThreadCpuSeconds() - start;
    return result == velm::rc::Ok ? seconds : -1;
}

void JsonEvents(benchmark::State& state)
{
    CompareInOneRun(state, "text_cpu_s", [] { return DownloadCpuSeconds(false); }, "json_cpu_s",
                    [] { return DownloadCpuSeconds(true); });
}
BENCHMARK(JsonEvents)->Unit(benchmark::kMillisecond)->Iterations(10);

} // namespace
