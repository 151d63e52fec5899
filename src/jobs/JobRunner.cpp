// SPDX-License-Identifier: Apache-2.0
#include "jobs/JobRunner.h"

#include "device/BootRomDevice.h"
#include "device/UsbOpenErrorText.h"
#include "jobs/DeviceInfo.h"
#include "jobs/FlashSteps.h"
#include "jobs/ReadData.h"
#include "jobs/UnchangedSkip.h"
#include "optionbytes/OptionByteStep.h"
#include "context/ProgrammingContext.h"

#include <fmt/format.h>

namespace velm {
namespace {

constexpr const char* kSyncHint =
    "The board may still be inside an interrupted command: reset it or plug it in again.";

// Whether the job works with the image, so that it must be checked against
// the chip before anything is erased.
bool UsesImage(const ProgrammingContext& context, Operation operation)
{
    switch (operation) {
    case Operation::TargetDownload:
        return context.eraseMode == EraseMode::Sectors || context.programEnabled || context.verifyEnabled;
    case Operation::TargetEraseSectors:
    case Operation::TargetProgram:
    case Operation::TargetVerify:
    case Operation::TargetBlankCheck:
        return true;
    default:
        return false;
    }
}

// A cause as one line: a log entry's own line breaks become spaces.
std::string OneLine(const std::string& text)
{
    std::string line;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
            continue;
        line += text[i] == '\r' || text[i] == '\n' ? ' ' : text[i];
    }
    return line;
}

// Puts the image's segments back when the job ends, whatever happened.
class SegmentsRestorer {
public:
    explicit SegmentsRestorer(ProgrammingContext& context) : context_(context), saved_(context.segments) {}
    ~SegmentsRestorer() { context_.segments = saved_; }
    SegmentsRestorer(const SegmentsRestorer&) = delete;
    SegmentsRestorer& operator=(const SegmentsRestorer&) = delete;

private:
    ProgrammingContext& context_;
    ImageSegments saved_;
};

ResultCode RunDownload(ProgrammingContext& context, Platform& platform)
{
    const SegmentsRestorer restorer(context);
    ResultCode result = rc::Ok;
    if (context.skipUnchanged && context.eraseMode != EraseMode::FullChip &&
        (context.programEnabled || context.eraseMode == EraseMode::Sectors))
        result = TargetSkipUnchanged(context, platform);
    if (result != rc::Ok)
        return result;
    if (context.eraseMode == EraseMode::FullChip)
        result = TargetEraseFullChip(context, platform);
    else if (context.eraseMode == EraseMode::Sectors)
        result = TargetEraseSectors(context, platform);
    if (result == rc::Ok && context.programEnabled)
        result = TargetProgram(context, platform);
    if (result == rc::Ok && context.verifyEnabled)
        result = TargetVerify(context, platform);
    if (result == rc::Ok && context.optionBytesEnabled)
        result = TargetProgramOptionBytes(context, platform);
    if (result == rc::Ok && context.runAppEnabled)
        result = TargetRunApp(context, platform);
    return result;
}

} // namespace

JobRunner::JobRunner(ProgrammingContext& context, Platform& platform, UsbBackend& backend)
    : context_(context), platform_(platform), backend_(backend)
{
}

JobRunner::~JobRunner() { Wait(); }

bool JobRunner::Start(Operation jobKind)
{
    if (running_.exchange(true))
        return false;
    std::lock_guard lock(threadMutex_);
    if (worker_.joinable())
        worker_.join(); // the previous job has finished; only its thread remains
    context_.jobKind = jobKind;
    auto job = [this] {
        const ResultCode result = RunJob();
        if (finished_)
            finished_(result);
        running_ = false;
    };
    if (launcher_)
        launcher_(job);
    else
        worker_ = std::thread(job);
    return true;
}

void JobRunner::Wait()
{
    std::lock_guard lock(threadMutex_);
    if (worker_.joinable())
        worker_.join();
}

ResultCode JobRunner::TargetConnect()
{
    context_.uniqueId.clear(); // a failed connect must not show the last board's ID
    // Stored before Init so that the job's end releases it even when Init fails.
    auto device = std::make_unique<BootRomDevice>(backend_, platform_, stop_);
    device->PinPort(context_.port);
    context_.device = std::move(device);
    const ResultCode result = context_.device->Init(static_cast<int>(context_.usbIndex), context_.chipId);
    if (result != rc::Ok)
        return result;
    platform_.WriteSettingInt("UsbPort", platform_.DeviceSelectionIndex());
    return ReadDeviceInfo(context_, platform_);
}

ResultCode JobRunner::RunSteps()
{
    if (UsesImage(context_, context_.jobKind))
        if (const ResultCode checked = CheckImageForFlash(context_, platform_); checked != rc::Ok)
            return checked;
    switch (context_.jobKind) {
    case Operation::TargetDisconnect: {
        const ResultCode result = context_.device->Uninit();
        context_.device.reset();
        return result;
    }
    case Operation::TargetDownload:
        return RunDownload(context_, platform_);
    case Operation::TargetEraseFullChip:
        return TargetEraseFullChip(context_, platform_);
    case Operation::TargetEraseSectors:
        return TargetEraseSectors(context_, platform_);
    case Operation::TargetProgram:
        return TargetProgram(context_, platform_);
    case Operation::TargetVerify:
        return TargetVerify(context_, platform_);
    case Operation::TargetBlankCheck:
        return TargetBlankCheck(context_, platform_);
    case Operation::TargetRunApp:
        return TargetRunApp(context_, platform_);
    case Operation::TargetProgramOptionBytes:
        return TargetProgramOptionBytes(context_, platform_);
    case Operation::TargetReadData:
        return TargetReadData(context_, platform_);
    case Operation::TargetConnect:
    case Operation::TargetErasePages:
    case Operation::DeviceUpdateFile:
        break;
    }
    return rc::Ok;
}

ResultCode JobRunner::RunJob()
{
    const std::string name(OperationName(context_.jobKind));
    platform_.EnableJobControls(false);
    platform_.ClearLog();
    platform_.SetProgressCaption("");
    platform_.SetProgressBackground(kJobRunningColor);
    platform_.AppendLog(fmt::format("Start {} at {}", name, platform_.LocalTimeText()));
    platform_.ForgetRange();
    platform_.ForgetCause();
    lastCause_.clear();

    ResultCode result = TargetConnect();
    if (result == rc::Ok && beforeSteps_)
        result = beforeSteps_(platform_);
    if (result == rc::Ok)
        result = RunSteps();

    lastOpenError_ = UsbOpenError::None;
    lastFault_ = DeviceFault::None;
    if (context_.device) {
        lastOpenError_ = context_.device->OpenError();
        lastFault_ = context_.device->Fault();
        context_.device->Uninit();
        context_.device.reset();
    }
    // A step that turned the device's refusal into a code of its own was
    // stopped all the same.
    if (result != rc::Ok && stop_ != nullptr && stop_->load())
        result = rc::Stopped;

    if (result != rc::Ok) {
        const std::string message(ResultMessage(result));
        platform_.SetProgressCaption(message);
        platform_.SetProgressBackground(kJobFailColor);
        platform_.AppendLog(message);
        const std::string faultLine = LogCause(result);
        if (result != rc::Stopped)
            lastCause_ = OneLine(platform_.LastCause().empty() ? faultLine : platform_.LastCause());
        platform_.AppendLog(fmt::format("Error: {} failed.", name));
        platform_.SetProgressPos(0);
    } else {
        platform_.SetProgressCaption("PASS");
        platform_.SetProgressBackground(kJobPassColor);
        // A job that passed ends with the bar full: at the range of its last
        // step, or at a range of its own when no step showed any.
        const std::uint16_t range = platform_.LastRange().value_or(0);
        if (range == 0)
            platform_.SetProgressRange(1);
        platform_.SetProgressPos(range == 0 ? 1 : range);
    }
    platform_.EnableJobControls(true);
    platform_.AppendLog(fmt::format("{} finished at {}", name, platform_.LocalTimeText()));

    if (result == rc::Ok && context_.commandLineRun)
        platform_.RequestClose();
    return result;
}

std::string JobRunner::LogCause(ResultCode result)
{
    if (result == rc::Stopped)
        return {};
    // "Open USB failed." alone does not tell a missing udev rule from a
    // board that another program holds.
    if (result == rc::OpenUsbFailed) {
        const std::string cause(UsbOpenCauseLine(lastOpenError_));
        if (!cause.empty())
            platform_.AppendLog(cause);
        return cause;
    }
    // Whatever the step's code says, a board that left the bus explains it.
    std::string cause;
    if (lastFault_ == DeviceFault::LeftTheBus)
        cause = kLeftTheBus;
    else if (lastFault_ == DeviceFault::ProtectionKept && result == rc::ReadFailed)
        cause = protectionAdvice_;
    // A boot ROM left inside a command takes the synchronisation for data.
    else if (result == rc::SyncFailed)
        cause = kSyncHint;
    if (!cause.empty())
        platform_.AppendLog(cause);
    return cause;
}

} // namespace velm
