// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "device/ResultCode.h"

#include <optional>
#include <string>

namespace velm::host {

// What a job on one board tells the world, in this order: Start, then Log and
// Progress as the job goes, then Keep and Result. `port` is the board's USB port path,
// empty when the job found no board.
struct JobStartEvent {
    std::string command; // "download", "upload", "run"
    std::string port;
    std::string model;
    std::optional<std::string> imagePath;
    std::optional<std::string> imageSha256;
};

struct JobResultEvent {
    ResultCode code = rc::Ok;
    std::string message; // "PASS" or the failure's message
    std::string port;
    std::string model;
    std::string uid; // UniqueIdHex, empty when the job did not read it
    std::optional<std::string> imageSha256;
    double seconds = 0;
    // The board's value from its serial pool as shown ("VA1-000123", "line 7"
    // for key material); none without --serial or when none was reserved.
    std::optional<std::string> serial{};
    // The log line that names why the job failed ("Image data … does not fit
    // the flash …"); none on PASS or when the message says all that is known.
    std::optional<std::string> cause{};
};

// Where the events go. Jobs on several boards call one sink from their own
// threads at once: an implementation writes each event whole.
class JobEventSink {
public:
    virtual ~JobEventSink() = default;
    virtual void Start(const JobStartEvent& event) = 0;
    // One log entry; line breaks inside are plain LF.
    virtual void Log(const std::string& port, const std::string& text) = 0;
    virtual void Progress(const std::string& port, int position, int range, const std::string& caption) = 0;
    // Before Result, on the board's thread: a sink that must keep the result
    // before anyone hears of it (a record file) does so here and, when it
    // cannot, turns the event into a failure that names why. Result then gets
    // the event as kept, and so does the board's outcome.
    virtual void Keep(JobResultEvent& event) { (void)event; }
    virtual void Result(const JobResultEvent& event) = 0;
};

// The text a result stands for: "PASS" or the code's message.
std::string ResultText(ResultCode code);

} // namespace velm::host
