// SPDX-License-Identifier: Apache-2.0
#include "host/RecordingEventSink.h"

#include "host/BoardJob.h"

#include <fmt/format.h>

namespace velm::host {

// Puts each board's result into the record file before the next sink sees it. Keep builds the line
// from the event and appends it under the lock. When the append fails, Unrecorded turns the event
// into a failure, and that changed event is what the next sink receives.
RecordingEventSink::RecordingEventSink(RecordFile& record, JobEventSink& next, FailureHandler onFailure, Clock clock)
    : record_(record), next_(next), onFailure_(std::move(onFailure)), clock_(std::move(clock))
{
}

void RecordingEventSink::Keep(JobResultEvent& event)
{
    {
        const std::lock_guard lock(mutex_);
        BoardOutcome outcome{event.port, event.model, event.uid, event.code, event.message, event.seconds};
        outcome.serial = event.serial.value_or("");
        outcome.causeLine = event.code == rc::Ok ? std::string() : event.cause.value_or("");
        if (!record_.Append(outcome, event.imageSha256, clock_())) {
            // The handler runs before the event is changed, so it still sees the board's own code
            // and message.
            if (onFailure_)
                onFailure_(event, record_.Error());
            event = Unrecorded(std::move(event), record_.Name(), record_.Error());
        }
    }
    // Called after the lock is released, so a slow sink does not hold up other boards' lines.
    next_.Keep(event);
}

JobResultEvent RecordingEventSink::Unrecorded(JobResultEvent event, const std::string& recordName,
                                              const std::string& cause)
{
    const std::string words = fmt::format("its record could not be written to {}: {}", recordName, cause);
    if (event.code == rc::Ok) {
        // The board's own work is done; only its record is missing.
        event.code = rc::Failed;
        event.message = "Programmed, but " + words;
    } else {
        event.message += ", and " + words;
    }
    return event;
}

} // namespace velm::host
