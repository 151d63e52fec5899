// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "device/ResultCode.h"
#include "host/BoardPlatform.h"
#include "host/JobEvents.h"
#include "chip/DeviceListing.h"
#include "context/ProgrammingContext.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velm {
class UsbBackend;
}

namespace velm::host {

class SerialStation;

// Under a refused read-protection removal in velm, which asks nothing unless
// stdin is a terminal: the option that answers Yes.
inline constexpr const char* kYesAdvice =
    "The chip is read-protected: run again with --yes to remove the protection, which erases the flash.";

// A job to run on boards that nobody attends: the same for each board, each
// board with its own context, model and platform.
struct BoardJob {
    std::string command; // for the start event: "download", "upload", "run"
    Operation jobKind = Operation::TargetDownload;
    std::optional<std::filesystem::path> image;
    std::optional<std::string> imageSha256;
    BoardAnswers answers;
    // Fills a board's context once its model is selected: the image and the
    // job's choices, logging through the board's platform. False, with one
    // line in `error`, when the board cannot take the job.
    std::function<bool(ProgrammingContext&, Platform&, std::string& error)> prepare;
    // With --serial: each board's value is reserved after its connect and
    // patched into its copy of the image, and marked when the job ends.
    SerialStation* serial = nullptr;
};

// How the job went on one board.
struct BoardOutcome {
    std::string port;
    std::string model;
    std::string uid; // empty when the job did not read it
    ResultCode code = rc::Ok;
    std::string message; // "PASS" or why not
    double seconds = 0;
    // What the device told of the failure beyond its code, in a few words
    // ("busy", "no permission", "left the bus", "read-protected"); empty when
    // nothing more is known.
    std::string cause{};
    // The board's value from its serial pool as shown; empty without one.
    std::string serial{};
    // The log line that names why the job failed (see JobRunner::LastCause);
    // empty on PASS or when none is known.
    std::string causeLine{};
};

// The display name of a chip ID's model; empty for none.
std::string ModelName(std::uint16_t chipId);

// One job on one board: start event, preparation, the job, result event.
// Prepare and Run may run on different threads, one after the other.
class BoardJobRun {
public:
    // Without an entry no board was found: the job then fails at its connect
    // through the runner's own log, as a window start with an empty list does.
    BoardJobRun(UsbBackend& backend, const BoardJob& job, std::optional<DeviceEntry> entry, int position,
                JobEventSink& sink, BoardPlatform::Clock clock = std::chrono::steady_clock::now);
    ~BoardJobRun();
    BoardJobRun(const BoardJobRun&) = delete;
    BoardJobRun& operator=(const BoardJobRun&) = delete;

    // Sends the start event, selects the board's model and runs job.prepare.
    bool Prepare(std::string& error);
    // Runs the prepared job and sends the result event. `stop` (may be null)
    // stops the job at its next device command.
    BoardOutcome Run(const std::atomic<bool>* stop);
    // Ends a board whose preparation failed: `code` (rc::Failed unless the
    // command ends with another status) with `error` as its message, in a
    // result event.
    BoardOutcome Refuse(const std::string& error, ResultCode code = rc::Failed);

    const std::string& Port() const { return port_; }

private:
    BoardOutcome Finish(ResultCode code, const std::string& message, std::string cause = {},
                        std::string serial = {}, std::string causeLine = {});

    UsbBackend& backend_;
    const BoardJob& job_;
    std::optional<DeviceEntry> entry_;
    std::string port_;
    JobEventSink& sink_;
    BoardPlatform platform_;
    std::unique_ptr<ProgrammingContext> context_;
    std::chrono::steady_clock::time_point started_;
};

// Runs every prepared run on its own thread and waits for all. The outcomes
// come back in the order of `runs`.
std::vector<BoardOutcome> RunBoardsInParallel(const std::vector<std::unique_ptr<BoardJobRun>>& runs,
                                              const std::atomic<bool>* stop);

// The first failure in `outcomes` order, rc::Ok when all passed.
ResultCode FirstFailure(const std::vector<BoardOutcome>& outcomes);

// The table after a run on several boards: a header, then one row per board
// with port, model, UID, result (and its cause in brackets), seconds and the
// log line that names why it failed ("-" for none), columns aligned; under it
// one line with the fix for each cause that has one.
std::string FormatSummary(const std::vector<BoardOutcome>& outcomes);

// One line for a board in a watch: "PASS 1-2 VelmA100 UID 8572… 1.25 s" or
// "FAIL 1-2 VelmB200 UID … 0.31 s: <message> (<cause>)", as FailureText.
std::string FormatOutcomeLine(const BoardOutcome& outcome);

// A failure as one line: its message, then in brackets what is known of why,
// the device's few words and the log line that names the cause, each when
// known: "In application programming write failed. (left the bus; Programming
// Failed at: 08001000H.)".
std::string FailureText(const std::string& message, const std::string& cause, const std::string& causeLine);

} // namespace velm::host
