#pragma once

#include <atomic>

namespace velm::cli {

// Ctrl-C and SIGTERM. During a job the first one sets the stop flag, which
// the job polls before every device command, so the boot ROM is never left in
// the middle of one; a second one, or one outside a job, removes any
// half-written output file and ends the process at once with status 130.
// Inside a DrainScope (a watch) one more signal comes first: it only sets the
// drain flag, so that the boards in hand are finished before the end.
class StopSignals {
public:
    static void Install();
    static const std::atomic<bool>& Flag();
    static const std::atomic<bool>& DrainFlag();

    // Marks the span of a job: only then does a signal wait for the job.
    class JobScope {
    public:
        JobScope();
        ~JobScope();
        JobScope(const JobScope&) = delete;
        JobScope& operator=(const JobScope&) = delete;
    };

    class DrainScope {
    public:
        DrainScope();
        ~DrainScope();
        DrainScope(const DrainScope&) = delete;
        DrainScope& operator=(const DrainScope&) = delete;
    };
};

} // namespace velm::cli
