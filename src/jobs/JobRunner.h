// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "device/Device.h"
#include "device/ResultCode.h"
#include "jobs/RangeTrackingPlatform.h"
#include "platform/Platform.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace velm {

class UsbBackend;
struct ProgrammingContext;

// The cause line under "In application programming read failed." when the
// user kept the chip's read protection: the window's question is where it is
// removed. Front ends that ask no question give their own advice.
inline constexpr const char* kProtectionAdvice =
    "The chip is read-protected: answer Yes to the question to remove the protection, which erases the flash.";
inline constexpr const char* kLeftTheBus = "The board left the bus.";

// Outcome colours of the progress bar.
inline constexpr Rgb kJobRunningColor{235, 235, 235};
inline constexpr Rgb kJobPassColor{0, 155, 0};
inline constexpr Rgb kJobFailColor{255, 0, 0};

// Runs one job at a time against the context: controls off, log cleared,
// connect and device information, the steps of context.jobKind, device
// released, outcome on the bar and in the log, controls on.
//
// A started job runs on a worker thread of its own; the context must not be
// changed until it has finished (the host keeps its controls disabled). The
// worker writes to the shared context: the device while the job runs, the
// read-back buffer, and the target's flashSize and sramSize, which the
// connect lowers to what the chip reports. The window sees the lowered sizes
// after the job.
class JobRunner {
public:
    JobRunner(ProgrammingContext& context, Platform& platform, UsbBackend& backend);
    // Waits for a running job.
    ~JobRunner();
    JobRunner(const JobRunner&) = delete;
    JobRunner& operator=(const JobRunner&) = delete;

    // Sets jobKind and starts the job on a new worker thread. Refused (false,
    // nothing changed) while a job runs.
    bool Start(Operation jobKind);
    bool Running() const { return running_.load(); }
    // Blocks until a started job has finished. Never call it from a thread that
    // the job's platform calls wait for.
    void Wait();
    // A flag that stops the job at the next device command once set (from a
    // signal handler, say): the device is released and the job ends with
    // rc::Stopped. Null: the job cannot be stopped.
    void SetStopFlag(const std::atomic<bool>* stop) { stop_ = stop; }
    // Called on the worker after the job's last log line, with its result.
    void SetFinishedHandler(std::function<void(ResultCode)> handler) { finished_ = std::move(handler); }
    // How a started job gets its own flow of control. By default a worker
    // thread of its own; a host with a single thread (the web page, whose
    // awaits suspend the whole call) runs the job inside Start instead. The
    // launcher calls `job` once, on whatever thread it chooses, and Wait()
    // then has nothing to join.
    using Launcher = std::function<void(std::function<void()> job)>;
    void SetLauncher(Launcher launcher) { launcher_ = std::move(launcher); }
    // Called after the connect, before the job's steps, on the worker: a
    // step of the host's own that may still refuse the board (its per-board
    // value is reserved and patched into the image here). Its failure ends the
    // job before anything is erased.
    // It logs through the platform it is given, so that its cause line counts.
    void SetBeforeSteps(std::function<ResultCode(Platform&)> step) { beforeSteps_ = std::move(step); }
    // The line logged under a refused read-protection removal.
    void SetProtectionAdvice(std::string advice) { protectionAdvice_ = std::move(advice); }

    // Why the last job failed, beyond its code, as its device told: the
    // cause of a failed open, and what else went wrong.
    UsbOpenError LastOpenError() const { return lastOpenError_; }
    DeviceFault LastFault() const { return lastFault_; }
    // The log line that names why the last job failed, for a front end that
    // shows the outcome on one line: the failing step's own line (the address
    // or batch it stopped at, the range it refused), else the runner's line
    // on the device's fault under the message. Empty after a job that passed
    // or was stopped, or when nothing more than the message is known.
    const std::string& LastCause() const { return lastCause_; }

    // The job of context.jobKind, on the calling thread. Returns its result.
    ResultCode RunJob();
    // The connect at the start of every job: a new device in context.device,
    // Init, the "UsbPort" setting, then the device information.
    ResultCode TargetConnect();

private:
    ResultCode RunSteps();
    // Logs the line under the message that explains the device's side, and
    // returns it; empty when there is none.
    std::string LogCause(ResultCode result);

    ProgrammingContext& context_;
    RangeTrackingPlatform platform_;
    UsbBackend& backend_;
    std::function<void(ResultCode)> finished_;
    Launcher launcher_;
    std::function<ResultCode(Platform&)> beforeSteps_;
    std::string protectionAdvice_ = kProtectionAdvice;
    UsbOpenError lastOpenError_ = UsbOpenError::None;
    DeviceFault lastFault_ = DeviceFault::None;
    std::string lastCause_;
    const std::atomic<bool>* stop_ = nullptr;
    std::atomic<bool> running_{false};
    std::mutex threadMutex_;
    std::thread worker_;
};

} // namespace velm
