// SPDX-License-Identifier: Apache-2.0
#include "cli/RunCommand.h"

#include "platform/PathText.h"
#include "cli/ConsolePlatform.h"
#include "cli/LoadCommandImage.h"
#include "device/ResultCode.h"
#include "context/ProgrammingContext.h"

#include <CLI/CLI.hpp>

namespace velm::cli {

// Starts the application on a board, optionally from an image. Configure binds IMAGE and the job
// options; Run refuses placement options without an image, lets ApplyAnswers complete the job,
// then hands JobSetup::Execute the operation and a callback that loads the image.
void RunCommand::Configure(CLI::App& sub)
{
    sub.add_option("IMAGE", image_, std::string("Image whose first address is the start address: ") + kImageFormatsHelp);
    JobSetup::AddOptions(sub, job_, true);
}

int RunCommand::Run(CommandEnv& env)
{
    // --address and --size place an image; they are not a start address.
    if (!image_ && (job_.address || job_.size)) {
        env.err << "velm run: --address and --size place IMAGE; without one the application starts at 0x08000000\n";
        return kExitUsage;
    }
    if (!JobSetup::ApplyAnswers("run", job_, env))
        return kExitUsage;

    std::optional<std::filesystem::path> image;
    if (image_)
        image = PathFromUtf8(*image_);
    return JobSetup::Execute("run", job_, env, Operation::TargetRunApp, image,
                             [&](ProgrammingContext& context, Platform& platform, std::ostream& err) {
                                 // Without IMAGE the short circuit skips the load and the callback
                                 // returns 0, so only a given image that does not load yields the
                                 // failed status.
                                 if (image_ && !LoadCommandImage(context, platform, err, *image_))
                                     return ExitStatus(rc::Failed);
                                 return 0;
                             });
}

} // namespace velm::cli
