// SPDX-License-Identifier: Apache-2.0
#include "host/RecordingEventSink.h"

#include "host/BoardJob.h"

namespace velm::host {

RecordingEventSink::RecordingEventSink(RecordFile& record, JobEventSink& next, FailureHandler onFailure, Clock clock)
    : record_(record), next_(next), onFailure_(std::move(onFailure)), clock_(std::move(clock))
{
}

void RecordingEventSink::Result(const JobResultEvent& event)
{
    {
        const std::lock_guard lock(mutex_);
        BoardOutcome outcome{event.port, event.model, event.uid, event.code, event.message, event.seconds};
        outcome.serial = event.serial.value_or("");
        if (!record_.Append(outcome, event.imageSha256, clock_()) && onFailure_)
            onFailure_(event, record_.Error());
    }
    next_.Result(event);
}

} // namespace velm::host
