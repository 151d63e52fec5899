#include "cli/JobSetup.h"

#include "cli/ConsolePlatform.h"
#include "cli/StopSignals.h"
#include "device/ResultCode.h"
#include "host/AddressSizeOptions.h"
#include "jobs/JobRunner.h"
#include "target/DeviceListing.h"
#include "target/ProgrammingContext.h"

#include <CLI/CLI.hpp>


namespace velm::cli {

void JobSetup::AddOptions(CLI::App& sub, JobOptions& options, bool withRange)
{
    sub.add_option("--device", options.device, "Position in the device list (as `velm list` prints it), from 0")
        ->check(CLI::NonNegativeNumber);
    if (withRange) {
        sub.add_option("--address", options.address, "Answer to the address dialog: start address (0x hex or decimal)");
        sub.add_option("--size", options.size, "Answer to the address dialog: byte count (0x hex or decimal)");
    }
    sub.footer("Prints the job's log, then PASS or \"FAIL: <message>\". Exit status: the job's result code (0 on "
               "PASS), 64 for a mistake on the command line.");
    sub.add_flag("--yes", options.yes,
                 "Answer Yes when the chip is read-protected: remove the protection, which erases the flash");
}

bool JobSetup::ApplyAnswers(const char* command, const JobOptions& options, CommandEnv& env)
{
    std::string error;
    const auto answers = host::ParseAddressSizeOptions(options.address, options.size, error);
    if (!answers) {
        env.err << "velm " << command << ": " << error << '\n';
        return false;
    }
    env.platform.address = answers->address;
    env.platform.size = answers->size;
    // Without --yes the platform asks on a terminal and answers No elsewhere.
    if (options.yes)
        env.platform.answerYes = true;
    return true;
}

bool JobSetup::SelectDevice(ProgrammingContext& context, CommandEnv& env, int position)
{
    const auto entries = ListDeviceEntries(*env.backend);
    env.platform.selectionIndex = position;
    if (position < 0 || static_cast<std::size_t>(position) >= entries.size()) {
        context.chipId = 0;
        return false;
    }
    const DeviceEntry& entry = entries[static_cast<std::size_t>(position)];
    context.SelectTargetProfile(entry.chipId);
    context.usbIndex = static_cast<std::uint32_t>(entry.index);
    return true;
}

int JobSetup::RunJob(ProgrammingContext& context, CommandEnv& env, Operation jobKind)
{
    context.jobKind = jobKind;
    JobRunner runner(context, env.platform, *env.backend);
    runner.SetStopFlag(&StopSignals::Flag());
    ResultCode result = rc::Ok;
    {
        const StopSignals::JobScope scope;
        result = runner.RunJob();
    }
    env.platform.EndProgress();
    // The outcome is on the window's bar, not in its log; a script reads it here.
    if (result == rc::Ok)
        env.out << "PASS\n";
    else
        env.out << "FAIL: " << ResultMessage(result) << '\n';
    env.out.flush();
    return ExitStatus(result);
}

} // namespace velm::cli
