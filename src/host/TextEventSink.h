// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "host/JobEvents.h"

#include <mutex>
#include <ostream>

namespace velm::host {

// The log of jobs on several boards as text: every line of every entry
// prefixed with its board's port, "[1-2] EraseSector Done.", and written
// whole, so that lines of different boards never mix. Start, progress and
// result are left to the caller, which prints its own summary.
class TextEventSink : public JobEventSink {
public:
    explicit TextEventSink(std::ostream& out) : out_(out) {}

    void Start(const JobStartEvent&) override {}
    void Log(const std::string& port, const std::string& text) override;
    void Progress(const std::string&, int, int, const std::string&) override {}
    void Result(const JobResultEvent&) override {}

private:
    std::ostream& out_;
    std::mutex mutex_;
};

// A sink that drops everything.
class NullEventSink : public JobEventSink {
public:
    void Start(const JobStartEvent&) override {}
    void Log(const std::string&, const std::string&) override {}
    void Progress(const std::string&, int, int, const std::string&) override {}
    void Result(const JobResultEvent&) override {}
};

} // namespace velm::host
