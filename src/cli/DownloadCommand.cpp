// SPDX-License-Identifier: Apache-2.0
#include "cli/DownloadCommand.h"

#include "platform/PathText.h"
#include "cli/ConsolePlatform.h"
#include "device/ResultCode.h"
#include "context/ProgrammingContext.h"

#include <CLI/CLI.hpp>

namespace velm::cli {

void DownloadCommand::Configure(CLI::App& sub)
{
    sub.add_option("IMAGE", image_, "Image to download (.hex, or .bin placed by --address)")->required();
    choices_.AddOptions(sub);
    JobSetup::AddOptions(sub, job_, true);
}

int DownloadCommand::Run(CommandEnv& env)
{
    if (!choices_.ReadFields("download", env.err) || !JobSetup::ApplyAnswers("download", job_, env) ||
        !choices_.CheckCombination("download", env.err))
        return kExitUsage;
    return JobSetup::Execute("download", job_, env, Operation::TargetDownload, PathFromUtf8(image_),
                             [&](ProgrammingContext& context, Platform& platform, std::ostream& err) {
                                 return choices_.Prepare("download", image_, context, platform, err);
                             });
}

} // namespace velm::cli
