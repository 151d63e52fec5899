// SPDX-License-Identifier: Apache-2.0
#include "host/BoardWatch.h"

#include "host/WaitForBus.h"
#include "chip/DeviceListing.h"

#include <list>
#include <memory>
#include <set>
#include <string>
#include <thread>

namespace velm::host {
namespace {

// Runs one board job per arriving USB port on a thread of its own, while a single loop on the
// caller's thread does the bookkeeping. Each pass collects finished workers, checks for the end,
// lists the bus, starts workers for free ports and then waits. A port goes from free to in hand to
// waiting for its board to leave, and is free again once a listing lacks it. Worker threads touch
// neither the sets nor the counters, so those need no lock.
struct Worker {
    std::string port;
    std::unique_ptr<BoardJobRun> run;
    std::thread thread;
    // Set after the outcome is stored; until it reads true the loop must not touch outcome, which
    // the worker thread may still be writing.
    std::atomic<bool> done{false};
    BoardOutcome outcome;
};

std::set<std::string> PortsNow(UsbBackend& backend)
{
    std::set<std::string> ports;
    for (const DeviceEntry& entry : ListDeviceEntries(backend))
        ports.insert(entry.port);
    return ports;
}

bool IsSet(const std::atomic<bool>* flag) { return flag != nullptr && flag->load(); }

} // namespace

BoardWatch::BoardWatch(UsbBackend& backend, const BoardJob& job, JobEventSink& sink, WatchOptions options)
    : backend_(backend), job_(job), sink_(sink), options_(options)
{
}

ResultCode BoardWatch::Run(const OutcomeHandler& onOutcome)
{
    ResultCode first = rc::Ok;
    int started = 0;
    int finished = 0;
    // A list, because each thread keeps a reference to its Worker; a vector would move its
    // elements when it grows.
    std::list<Worker> workers;
    std::set<std::string> waitingToLeave; // done, not yet unplugged
    std::atomic<bool> workerEnded{false};

    for (;;) {
        // Cleared before the scan, so that a worker ending after its done flag was looked at sets
        // it again and the wait below sees it.
        workerEnded = false;
        for (auto it = workers.begin(); it != workers.end();) {
            if (!it->done.load()) {
                ++it;
                continue;
            }
            it->thread.join();
            if (first == rc::Ok && it->outcome.code != rc::Ok)
                first = it->outcome.code;
            ++finished;
            waitingToLeave.insert(it->port);
            if (onOutcome)
                onOutcome(it->outcome);
            it = workers.erase(it);
        }
        const bool draining = IsSet(options_.drain);
        // No more than count jobs are started, so count finished ones mean that no worker is left;
        // destroying a thread not yet joined would end the process.
        if (options_.count && finished >= *options_.count)
            break;
        if (draining && workers.empty())
            break;

        // A served board counts as gone once a listing misses it; each wake-up
        // looks, so that a board pulled and pushed back is seen to have left.
        const auto noteDepartures = [&](const std::set<std::string>& present) {
            std::erase_if(waitingToLeave, [&](const std::string& port) {
                if (present.contains(port))
                    return false;
                if (options_.onLeft)
                    options_.onLeft(port);
                return true;
            });
        };
        const std::vector<DeviceEntry> entries = ListDeviceEntries(backend_);
        std::set<std::string> present;
        for (const DeviceEntry& entry : entries)
            present.insert(entry.port);
        noteDepartures(present);

        for (std::size_t i = 0; i < entries.size() && !draining; ++i) {
            const DeviceEntry& entry = entries[i];
            // Limits starts, not finishes: with a count of 3, one finished and two running, a
            // fourth board is left alone.
            if (options_.count && started >= *options_.count)
                break;
            if (waitingToLeave.contains(entry.port))
                continue;
            bool busy = false;
            for (const Worker& worker : workers)
                busy = busy || worker.port == entry.port;
            if (busy)
                continue;
            Worker& worker = workers.emplace_back();
            worker.port = entry.port;
            worker.run = std::make_unique<BoardJobRun>(backend_, job_, entry, static_cast<int>(i), sink_);
            worker.thread = std::thread([this, &worker, &workerEnded] {
                std::string error;
                worker.outcome = worker.run->Prepare(error) ? worker.run->Run(options_.stop)
                                                            : worker.run->Refuse(error);
                // done goes first: the loop woken by workerEnded clears that flag and must then
                // find this worker finished, or it would sleep again until the recheck.
                worker.done = true;
                workerEnded = true;
            });
            ++started;
        }

        // Sleep until the bus changes, a job ends or the recheck is due.
        WaitForBus(
            backend_,
            [&] {
                if (workerEnded.load() || IsSet(options_.drain) != draining)
                    return true;
                const std::set<std::string> now = PortsNow(backend_);
                noteDepartures(now);
                return now != present;
            },
            options_.recheck, nullptr);
    }
    return first;
}

} // namespace velm::host
