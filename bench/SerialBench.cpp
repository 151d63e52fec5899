// SPDX-License-Identifier: Apache-2.0
// Per-board values from the line database, against an SQLite file and, when
// VELM_BENCH_PG names one (bench/serial_bench.sh starts a throwaway server),
// a PostgreSQL server:
//
// ReserveAndMark: what a board's value costs it — one reservation (committed)
// and its final mark with the board's record. Time per iteration = one board
// (goal on PostgreSQL: at most 5 ms).
//
// ConcurrentReserve: 8 stations, each with its own connection, reserve 50
// values each at once. Counter reservations_per_s (goal: at least 500/s).
//
// AllBoardsSerial: `--all` over 8 virtual boards with a pool against without,
// every round trip lasting its modelled time for real, both in one run.
// Counter ratio = with / without, the median of 7 pairs (goal: at most 1.05).
#include "host/BoardJob.h"
#include "host/SerialStation.h"
#include "host/TextEventSink.h"
#include "serial/SerialEncoding.h"
#include "sim/BusModel.h"
#include "sim/SimBus.h"
#include "chip/DeviceListing.h"
#include "context/ProgrammingContext.h"
#include "store/LineStore.h"

#include "PatternImage.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace {

constexpr std::uint16_t kVelmA100 = 0x448;

// The database of one engine: 0 an SQLite file in a scratch folder, 1 the
// server named by VELM_BENCH_PG. Empty when there is none.
std::string DatabaseUrl(std::int64_t engine)
{
    if (engine == 1) {
        const char* url = std::getenv("VELM_BENCH_PG");
        return url != nullptr ? url : "";
    }
    static const std::filesystem::path folder = [] {
        auto path = std::filesystem::temp_directory_path() / ("velm-serial-bench-" + std::to_string(::getpid()));
        std::filesystem::create_directories(path);
        return path;
    }();
    return (folder / "line.sqlite").string();
}

// A connection to the engine of the benchmark's argument, or null after the
// benchmark was told why it is skipped.
std::unique_ptr<velm::store::LineStore> OpenStore(benchmark::State& state)
{
    const std::string url = DatabaseUrl(state.range(0));
    std::string error;
    auto store = url.empty() ? nullptr : velm::store::LineStore::Open(url, error, true);
    if (!store)
        state.SkipWithError(url.empty() ? "set VELM_BENCH_PG (bench/serial_bench.sh)" : error.c_str());
    return store;
}

// A fresh pool of 4-byte values, unique per call, so runs never collide.
std::string NewPool(velm::store::LineStore& store, std::uint32_t address = 0x0800F000)
{
    static std::atomic<int> count{0};
    velm::store::PoolDefinition pool;
    pool.name = "bench-" + std::to_string(::getpid()) + "-" + std::to_string(count++);
    pool.address = address;
    pool.length = 4;
    pool.encoding = "le";
    std::string error;
    velm::serial::SerialEncoding::CheckPool(pool, nullptr, error);
    store.AddPool(pool, error);
    return pool.name;
}

std::string Uid(std::int64_t n) { return "B" + std::to_string(1'000'000'000 + n); }

void ReserveAndMark(benchmark::State& state)
{
    auto store = OpenStore(state);
    if (!store)
        return;
    const std::string pool = NewPool(*store);
    std::string error;
    std::int64_t n = 0;
    for (auto _ : state) {
        const std::string uid = Uid(n++);
        const auto reservation = store->Reserve(pool, uid, pool + "/" + uid, "bench", "2026-01-01T00:00:00Z", error);
        velm::store::BoardRecord record{"2026-01-01T00:00:00Z", "bench", "1-1", "VelmA100", uid, "", "", pool,
                                        reservation ? reservation->value : 0, 0, "PASS", 0.5, pool + "/" + uid,
                                        reservation ? reservation->version : 0};
        if (!reservation || !store->Finish(record, true, error)) {
            state.SkipWithError(error.c_str());
            return;
        }
    }
    state.SetLabel(store->EngineName());
}
BENCHMARK(ReserveAndMark)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void ConcurrentReserve(benchmark::State& state)
{
    constexpr int kStations = 8;
    constexpr int kEach = 50;
    std::vector<std::unique_ptr<velm::store::LineStore>> stores;
    for (int i = 0; i < kStations; ++i) {
        stores.push_back(OpenStore(state));
        if (!stores.back())
            return;
    }
    std::int64_t total = 0;
    std::atomic<int> failures{0};
    for (auto _ : state) {
        const std::string pool = NewPool(*stores[0]);
        std::vector<std::thread> stations;
        for (int s = 0; s < kStations; ++s)
            stations.emplace_back([&, s] {
                std::string why;
                for (int i = 0; i < kEach; ++i) {
                    const std::string uid = Uid(s * kEach + i);
                    if (!stores[static_cast<std::size_t>(s)]->Reserve(pool, uid, pool + uid, "s", "t", why))
                        ++failures;
                }
            });
        for (auto& station : stations)
            station.join();
        total += kStations * kEach;
    }
    if (failures > 0) {
        state.SkipWithError("a reservation failed");
        return;
    }
    state.counters["reservations_per_s"] = benchmark::Counter(static_cast<double>(total), benchmark::Counter::kIsRate);
    state.SetLabel(stores[0]->EngineName());
}
BENCHMARK(ConcurrentReserve)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// Wall seconds of one --all Download of 32 KiB on 8 fresh boards, with a
// station of `store`'s pool when given.
double AllBoardsSeconds(velm::store::LineStore* store)
{
    velm::sim::SimBus bus;
    for (int i = 0; i < 8; ++i)
        bus.Attach(kVelmA100);
    bus.SetRealTime(velm::sim::kFrameRoundTrip);
    std::unique_ptr<velm::host::SerialStation> station;
    if (store != nullptr) {
        std::string error;
        const auto pool = store->FindPool(NewPool(*store, 0x08008000), error);
        if (!pool)
            return -1;
        station = std::make_unique<velm::host::SerialStation>(*store, *pool, std::nullopt, "bench",
                                                              [](const std::string&) {});
    }
    velm::host::BoardJob job;
    job.command = "download";
    job.jobKind = velm::Operation::TargetDownload;
    job.serial = station.get();
    job.prepare = [](velm::ProgrammingContext& context, velm::Platform&, std::string&) {
        velm::bench::FillPatternImage(*context.imageBuffer);
        context.imageBase = 0x08000000;
        context.imageOffset = 0;
        context.imageSize = 32 * 1024;
        context.segments.Clear();
        context.segments.Add(0, 32 * 1024);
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
    return velm::host::FirstFailure(outcomes) == velm::rc::Ok ? seconds : -1;
}

void AllBoardsSerial(benchmark::State& state)
{
    auto store = OpenStore(state);
    if (!store)
        return;
    // Other work on the machine comes and goes within a run: each
    // iteration times a pair back to back, in turn in either order, and
    // the median pair is reported.
    std::vector<double> withouts, withs, ratios;
    for (auto _ : state) {
        const bool serialFirst = withs.size() % 2 == 1;
        const double first = AllBoardsSeconds(serialFirst ? store.get() : nullptr);
        const double second = AllBoardsSeconds(serialFirst ? nullptr : store.get());
        const double a = serialFirst ? second : first;
        const double b = serialFirst ? first : second;
        if (a < 0 || b < 0) {
            state.SkipWithError("a job failed");
            return;
        }
        withouts.push_back(a);
        withs.push_back(b);
        ratios.push_back(b / a);
    }
    const auto median = [](std::vector<double> values) {
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
    };
    state.counters["without_s"] = median(withouts);
    state.counters["with_serial_s"] = median(withs);
    state.counters["ratio"] = median(ratios);
    state.SetLabel(store->EngineName());
}
BENCHMARK(AllBoardsSerial)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(7);

} // namespace
