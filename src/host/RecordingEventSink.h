// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "host/JobEvents.h"
#include "host/RecordFile.h"

#include <chrono>
#include <functional>
#include <mutex>
#include <string>

namespace velm::host {

// Writes each board's line to the record file when its result is kept, before
// the result goes on to the next sink (and before the caller hears of the
// board at all), so that a reader who saw the result finds the board in the
// record, and an output that fails (a closed stdout) never costs a board its
// record line. A board whose line could not be written is a failure: its
// result says so, with the file's error, wherever it is shown.
//
// Events come from the boards' threads; lines are appended one at a time.
class RecordingEventSink : public JobEventSink {
public:
    // Called, under the sink's lock, for a board whose line could not be
    // written, with the record file's words for why.
    using FailureHandler = std::function<void(const JobResultEvent& event, const std::string& cause)>;
    using Clock = std::function<std::chrono::system_clock::time_point()>;

    RecordingEventSink(RecordFile& record, JobEventSink& next, FailureHandler onFailure,
                       Clock clock = std::chrono::system_clock::now);

    void Start(const JobStartEvent& event) override { next_.Start(event); }
    void Log(const std::string& port, const std::string& text) override { next_.Log(port, text); }
    void Progress(const std::string& port, int position, int range, const std::string& caption) override
    {
        next_.Progress(port, position, range, caption);
    }
    void Keep(JobResultEvent& event) override;
    void Result(const JobResultEvent& event) override { next_.Result(event); }

    // The result of a board whose line could not be written: "Programmed, but
    // its record could not be written to line3.csv: No space left on device",
    // or a failure's own message with the same words after it.
    static JobResultEvent Unrecorded(JobResultEvent event, const std::string& recordName, const std::string& cause);

private:
    RecordFile& record_;
    JobEventSink& next_;
    FailureHandler onFailure_;
    Clock clock_;
    std::mutex mutex_;
};

} // namespace velm::host
