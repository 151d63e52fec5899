// SPDX-License-Identifier: Apache-2.0
#include "cli/DownloadCommand.h"

#include "platform/PathText.h"
#include "cli/ConsolePlatform.h"
#include "cli/LoadCommandImage.h"
#include "cli/SerialSetup.h"
#include "device/ResultCode.h"
#include "context/ProgrammingContext.h"

#include <CLI/CLI.hpp>

namespace velm::cli {

// Ties the options of a download to one job: Configure binds them to the members, and Run checks
// them, opens the serial setup and passes JobSetup::Execute a callback that loads the image into
// each board's context.
void DownloadCommand::Configure(CLI::App& sub)
{
    sub.add_option("IMAGE", image_, std::string("Image to download: ") + kImageFormatsHelp)->required();
    choices_.AddOptions(sub);
    JobSetup::AddOptions(sub, job_, true);
    SerialSetup::AddOptions(sub, serial_);
}

int DownloadCommand::Run(CommandEnv& env)
{
    // ReadFields comes before CheckCombination, which looks at the fields it has split.
    if (!choices_.ReadFields("download", env.err) || !JobSetup::ApplyAnswers("download", job_, env) ||
        !choices_.CheckCombination("download", env.err) || (!serial_.pools.empty() && !choices_.CheckSerial("download", env.err)))
        return kExitUsage;
    int status = 0;
    const auto serial = SerialSetup::Open("download", serial_, env.err, status);
    if (status != 0)
        return status;
    return JobSetup::Execute(
        "download", job_, env, Operation::TargetDownload, PathFromUtf8(image_),
        [&](ProgrammingContext& context, Platform& platform, std::ostream& err) {
            // The image has to be in the context before CheckImage looks at it; a failed load
            // skips that check.
            const int prepared = choices_.Prepare("download", image_, context, platform, err);
            if (prepared != 0 || !serial)
                return prepared;
            return serial->CheckImage("download", context, err);
        },
        serial.get());
}

} // namespace velm::cli
