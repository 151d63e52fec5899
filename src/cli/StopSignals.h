// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <atomic>

namespace velm::cli {

// Ctrl-C and SIGTERM. During a job the first one sets the stop flag, which
// the job polls before every device command, so the boot ROM is never left in
// the middle of one; a second one, or one outside a job, removes any
// half-written output file and ends the process at once with status 130.
// Inside a DrainScope (a watch) one more signal comes first: it only sets the
// drain flag, so that the boards in hand are finished before the end.
//
// A closed pipe on stdout and a file-size limit no longer end the process
// (SIGPIPE and SIGXFSZ are ignored): the failed write reports itself instead.
class StopSignals {
public:
    static void Install();
    // Output that could not be written (stdout, a watch's record file) counts
    // as a first Ctrl-C that never ends the process: a watch takes no new
    // board and finishes those in hand; any other job stops before its next
    // device command, and one not yet started stops before its first.
    static void OutputFailed();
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
