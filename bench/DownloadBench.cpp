// SPDX-License-Identifier: Apache-2.0
// Host cost of one whole Download (erase the sectors, program, verify) of a
// full 384 KiB image into a virtual VelmB200, through the job runner as the
// window and the command line start it. The virtual chip answers inline on the
// calling thread, so the CPU time of that thread is the whole cost.
//
// The packet counters come from a separate pass with one job per phase (each
// job pays its own connect, which is subtracted); the timed loop runs with the
// bus's packet recorder off, so that it measures the link and not the test aid.
//
// On a real bus the round trips, not the CPU, decide how long a Download takes.
// The same pass counts them as the simulated bus's model does (a transfer
// submitted while none is in flight starts one) and reports the whole
// Download's modelled time with a 1 ms and a 125 us round trip, packets at
// 12 Mbit/s and the virtual chip's own erase and program times.
#include "device/ResultCode.h"
#include "jobs/JobRunner.h"
#include "sim/BusModel.h"
#include "sim/SimBus.h"
#include "sim/VirtualChip.h"
#include "context/ProgrammingContext.h"

#include "PatternImage.h"
#include "QuietPlatform.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr std::uint16_t kVelmB200 = 0x413;
constexpr std::uint32_t kImageSize = 0x60000; // the whole flash of the model
constexpr std::uint32_t kPageSize = 256;
constexpr std::uint32_t kPages = kImageSize / kPageSize;

std::uint64_t Packets(const velm::sim::ChipCounters& c) { return c.outPackets + c.inPackets; }

struct DownloadSetup {
    velm::sim::SimBus bus;
    std::shared_ptr<velm::sim::VirtualChip> chip;
    velm::bench::QuietPlatform platform;
    velm::ProgrammingContext context;
    velm::JobRunner runner{context, platform, bus};

    DownloadSetup()
    {
        chip = bus.Attach(kVelmB200);
        context.SelectTargetProfile(kVelmB200);
        velm::bench::FillPatternImage(*context.imageBuffer);
        context.imageOffset = 0;
        context.imageSize = kImageSize;
        context.segments.Add(0, kImageSize); // every byte defined
        context.imageBase = 0x08000000;
        context.eraseMode = velm::EraseMode::Sectors;
        context.programEnabled = true;
        context.verifyEnabled = true;
        context.optionBytesEnabled = false;
        context.runAppEnabled = false;
        context.usbIndex = 0;
    }

    velm::ResultCode Run(velm::Operation job)
    {
        context.jobKind = job;
        return runner.RunJob();
    }

    // Packets both ways of one job, with the chip's counter deltas and the
    // bus's round trips.
    struct Cost {
        velm::ResultCode result;
        std::uint64_t packets;
        velm::sim::ChipCounters before;
        velm::sim::ChipCounters after;
        velm::sim::BusTally bus;
    };
    Cost Measure(velm::Operation job)
    {
        bus.Model().Reset();
        const auto before = chip->Counters();
        const velm::ResultCode result = Run(job);
        const auto after = chip->Counters();
        return {result, Packets(after) - Packets(before), before, after, bus.Model().Tally()};
    }

    bool FlashMatchesImage() const
    {
        const std::vector<std::uint8_t> flash = chip->Peek(context.imageBase, kImageSize);
        return flash.size() == kImageSize &&
               std::equal(flash.begin(), flash.end(), context.imageBuffer->begin());
    }
};

// One job per phase, in Download order so that the program job finds the range
// erased and the verify job finds it programmed: the connect alone, then
// erase, program and verify, then a whole Download as a cross-check.
bool CountPhases(benchmark::State& state)
{
    DownloadSetup sim; // recorder left on: this pass is not timed
    using velm::Operation;
    const auto connect = sim.Measure(Operation::TargetConnect);
    const auto erase = sim.Measure(Operation::TargetEraseSectors);
    const auto program = sim.Measure(Operation::TargetProgram);
    const auto verify = sim.Measure(Operation::TargetVerify);
    const std::uint64_t before = Packets(sim.chip->Counters());
    const std::size_t recorded = sim.bus.Recorder().Size();
    const auto download = sim.Measure(Operation::TargetDownload);
    const std::size_t recordedDownload = sim.bus.Recorder().Size() - recorded;

    for (const auto* c : {&connect, &erase, &program, &verify, &download}) {
        if (c->result != velm::rc::Ok) {
            const std::string code = std::to_string(velm::CodeValue(c->result));
            state.SkipWithError(("a phase job failed with code " + code).c_str());
            return false;
        }
    }
    const std::uint64_t writes = program.after.writes - program.before.writes;
    const std::uint64_t reads = verify.after.reads - verify.before.reads;
    // Three reads per connect (option bytes, size word, UID) plus the probe of Init.
    const std::uint64_t connectReads = connect.after.reads - connect.before.reads;
    if (writes != kPages || reads - connectReads != kPages) {
        state.SkipWithError("not every page was written and read exactly once");
        return false;
    }
    if (!sim.FlashMatchesImage()) {
        state.SkipWithError("flash differs from the image after the Download");
        return false;
    }
    if (Packets(sim.chip->Counters()) - before != recordedDownload) {
        state.SkipWithError("chip counters and recorder disagree");
        return false;
    }

    if (download.bus.packets != download.packets) {
        state.SkipWithError("bus model and chip counters disagree on packets");
        return false;
    }

    const auto perPage = [](std::uint64_t jobCount, std::uint64_t connectCount) {
        return static_cast<double>(jobCount - connectCount) / kPages;
    };
    const auto seconds = [](std::chrono::nanoseconds t) { return std::chrono::duration<double>(t).count(); };
    state.counters["connect_packets"] = static_cast<double>(connect.packets);
    state.counters["erase_packets"] = static_cast<double>(erase.packets - connect.packets);
    state.counters["packets_per_programmed_page"] = perPage(program.packets, connect.packets);
    state.counters["packets_per_verified_page"] = perPage(verify.packets, connect.packets);
    state.counters["download_packets"] = static_cast<double>(download.packets);
    state.counters["round_trips_per_programmed_page"] = perPage(program.bus.roundTrips, connect.bus.roundTrips);
    state.counters["round_trips_per_verified_page"] = perPage(verify.bus.roundTrips, connect.bus.roundTrips);
    state.counters["download_round_trips"] = static_cast<double>(download.bus.roundTrips);
    state.counters["download_chip_work_s"] = seconds(download.bus.chipTime);
    state.counters["download_modelled_s_1ms"] =
        seconds(velm::sim::BusModel::ModelledTime(download.bus, velm::sim::kFrameRoundTrip));
    state.counters["download_modelled_s_125us"] =
        seconds(velm::sim::BusModel::ModelledTime(download.bus, velm::sim::kMicroframeRoundTrip));
    state.counters["pages"] = kPages;
    return true;
}

void BM_Download384KiB_VelmB200(benchmark::State& state)
{
    if (!CountPhases(state))
        return;

    DownloadSetup sim;
    sim.bus.Recorder().SetEnabled(false); // measure the link, not the test recorder
    for (auto _ : state) {
        const velm::ResultCode result = sim.Run(velm::Operation::TargetDownload);
        if (result != velm::rc::Ok) {
            state.SkipWithError(("Download failed with code " + std::to_string(velm::CodeValue(result))).c_str());
            return;
        }
    }
    if (!sim.FlashMatchesImage())
        state.SkipWithError("flash differs from the image after the Download");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kImageSize);
}
// CPU time of the calling thread (the default): RunJob and the virtual chip run there.
BENCHMARK(BM_Download384KiB_VelmB200)->Unit(benchmark::kMillisecond);
// The same against the whole process, to show that no other thread does the work.
BENCHMARK(BM_Download384KiB_VelmB200)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

} // namespace
