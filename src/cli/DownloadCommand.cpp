#include "cli/DownloadCommand.h"

#include "cli/ConsolePlatform.h"
#include "cli/LoadCommandImage.h"
#include "device/ResultCode.h"
#include "optionbytes/OptionFields.h"
#include "target/ProgrammingContext.h"

#include <CLI/CLI.hpp>

#include <map>
#include <utility>

namespace velm::cli {
namespace {

const std::map<std::string, EraseMode> kEraseModes = {
    {"none", EraseMode::DoNotErase},
    {"full", EraseMode::FullChip},
    {"sectors", EraseMode::Sectors},
};

} // namespace

void DownloadCommand::Configure(CLI::App& sub)
{
    sub.add_option("IMAGE", image_, "Image to download (.hex, or .bin placed by --address)")->required();
    sub.add_option("--erase", erase_, "Erase before programming: none, full (whole chip) or sectors (default)")
        ->check(CLI::IsMember({"none", "full", "sectors"}));
    sub.add_flag("--no-program", noProgram_, "Do not program");
    sub.add_flag("--no-verify", noVerify_, "Do not verify");
    sub.add_flag("--skip-unchanged", skipUnchanged_,
                 "Leave alone the sectors (with --erase none: the pages) that already hold the image");
    sub.add_flag("--run", run_, "Start the application at the image's first address afterwards");
    sub.add_flag("--option-bytes", optionBytes_, "Write the option bytes (the model's defaults as --set edits them)");
    // One value per --set, so that a following IMAGE is not taken for a field.
    sub.add_option("--set", sets_, "FIELD=TEXT: set one option-byte field by its choice text or value (repeatable)")
        ->allow_extra_args(false);
    JobSetup::AddOptions(sub, job_, true);
}

int DownloadCommand::Run(CommandEnv& env)
{
    std::vector<std::pair<std::string, std::string>> fields;
    for (const auto& set : sets_) {
        const auto equals = set.find('=');
        if (equals == std::string::npos || equals == 0) {
            env.err << "velm download: --set needs FIELD=TEXT: " << set << '\n';
            return kExitUsage;
        }
        fields.emplace_back(set.substr(0, equals), set.substr(equals + 1));
    }
    if (!JobSetup::ApplyAnswers("download", job_, env))
        return kExitUsage;
    if (skipUnchanged_ && erase_ == "full") {
        // A full erase leaves nothing that could be kept.
        env.err << "velm download: --skip-unchanged cannot be used with --erase full\n";
        return kExitUsage;
    }
    if (!fields.empty() && !optionBytes_)
        env.err << "velm download: note: --set only takes effect with --option-bytes\n";

    ProgrammingContext context;
    // The fields belong to the model of the chosen device; without a device
    // there is nothing to check them against, and the job fails at its connect.
    if (JobSetup::SelectDevice(context, env, job_.device)) {
        for (const auto& [name, text] : fields) {
            std::string error;
            if (!SetOptionField(context.optionBytes, context.chipId, name, text, error)) {
                env.err << "velm download: " << error << '\n';
                return kExitUsage;
            }
        }
    }

    // Unlike the window's command-line start, a file that does not load stops
    // here: downloading an empty image would end in a misleading PASS.
    if (!LoadCommandImage(context, env, image_))
        return ExitStatus(rc::Failed);

    context.eraseMode = kEraseModes.at(erase_);
    context.programEnabled = !noProgram_;
    context.verifyEnabled = !noVerify_;
    context.optionBytesEnabled = optionBytes_;
    context.runAppEnabled = run_;
    context.skipUnchanged = skipUnchanged_;
    return JobSetup::RunJob(context, env, Operation::TargetDownload);
}

} // namespace velm::cli
