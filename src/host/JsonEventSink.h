// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "host/JobEvents.h"

#include <mutex>
#include <ostream>

namespace velm::host {

// The events as JSON Lines, one object per line with its kind in "event":
//   {"event":"start","command":…,"port":…,"model":…,"image":…,"sha256":…}
//   {"event":"log","port":…,"text":…}
//   {"event":"progress","port":…,"position":…,"range":…,"caption":…}
//   {"event":"result","code":…,"message":…,"port":…,"model":…,"uid":…,"sha256":…,"seconds":…,
//    "cause":…}  (with --serial, "serial" after "cause")
// An unknown port, model, image or digest is null. Each line is flushed whole.
class JsonEventSink : public JobEventSink {
public:
    explicit JsonEventSink(std::ostream& out) : out_(out) {}

    void Start(const JobStartEvent& event) override;
    void Log(const std::string& port, const std::string& text) override;
    void Progress(const std::string& port, int position, int range, const std::string& caption) override;
    void Result(const JobResultEvent& event) override;

private:
    void Write(const std::string& line);

    std::ostream& out_;
    std::mutex mutex_;
};

} // namespace velm::host
