// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "host/BoardJob.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace velm::host {

struct WatchOptions {
    std::optional<int> count;                  // end after this many boards; none: without end
    const std::atomic<bool>* drain = nullptr;  // once set: take no new board, end when those in hand are done
    const std::atomic<bool>* stop = nullptr;   // once set: the jobs in hand stop at their next device command
    // How long a wait on the bus lasts at most before the watch looks again,
    // for a board job that ended (which the bus does not announce) and a set
    // drain flag.
    std::chrono::milliseconds recheck{250};
    // Called on the watch's thread when a served board is seen gone, so that
    // its port is served again on its next arrival.
    std::function<void(const std::string& port)> onLeft;
};

// Programs each board as it arrives, on a worker of its own so that boards
// that arrive together are programmed in parallel, and then waits for that
// board to leave before its port is served again. Between arrivals it sleeps
// on the bus's change notices.
class BoardWatch {
public:
    using OutcomeHandler = std::function<void(const BoardOutcome&)>;

    BoardWatch(UsbBackend& backend, const BoardJob& job, JobEventSink& sink, WatchOptions options);

    // Runs until `count` boards are done or the drain flag is set and the
    // boards in hand are done. `onOutcome` runs on the calling thread for each
    // board, in the order they finish. Returns the first failure's code, or
    // rc::Ok when every board passed (or none came).
    ResultCode Run(const OutcomeHandler& onOutcome);

private:
    UsbBackend& backend_;
    const BoardJob& job_;
    JobEventSink& sink_;
    WatchOptions options_;
};

} // namespace velm::host
