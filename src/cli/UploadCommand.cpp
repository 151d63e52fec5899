#include "cli/UploadCommand.h"

#include "cli/ConsolePlatform.h"
#include "device/ResultCode.h"
#include "target/EndsWithNoCase.h"
#include "target/ImageWriter.h"
#include "target/OutputNaming.h"
#include "target/ProgrammingContext.h"

#include <CLI/CLI.hpp>

#include <filesystem>

namespace velm::cli {

void UploadCommand::Configure(CLI::App& sub)
{
    sub.add_option("-o,--output", output_, "File to write: .bin (raw) or .hex (Intel HEX), lower-case name")
        ->required();
    // One output file cannot hold several boards' memory.
    JobSetup::AddOptions(sub, job_, true, false);
}

int UploadCommand::Run(CommandEnv& env)
{
    // The save rule lower-cases the file name, appends the type's extension
    // and drops a repeated one; refuse what it would write under another name.
    const std::filesystem::path path(output_);
    const std::string name = path.filename().string();
    for (const char c : name)
        if (c >= 'A' && c <= 'Z') {
            env.err << "velm upload: FILE's name must be lower case (files are saved under a lower-case name): "
                    << output_ << '\n';
            return kExitUsage;
        }
    int filterIndex = -1;
    if (name.size() > 4 && name.ends_with(".bin"))
        filterIndex = 0;
    else if (name.size() > 4 && name.ends_with(".hex"))
        filterIndex = 1;
    if (filterIndex < 0) {
        env.err << "velm upload: FILE must end in .bin or .hex: " << output_ << '\n';
        return kExitUsage;
    }
    const std::string stem = output_.substr(0, output_.size() - 4);
    if (EndsWithNoCase(stem, ".bin") || EndsWithNoCase(stem, ".hex")) {
        env.err << "velm upload: FILE's name must carry a single .bin or .hex: " << output_ << '\n';
        return kExitUsage;
    }
    if (!JobSetup::ApplyAnswers("upload", job_, env))
        return kExitUsage;
    if (env.platform.size == 0u) {
        // The dialog would take it and write an empty file: a PASS for nothing.
        env.err << "velm upload: --size needs a byte count from 1, not '" << *job_.size << "'\n";
        return kExitUsage;
    }

    // The save dialog hands back the name and the chosen type; the type adds
    // the extension.
    env.platform.saveTo = Platform::SaveChoice{stem, filterIndex};
    const std::filesystem::path chosen = OutputNaming::ChosenPath(stem, filterIndex);

    // The file is looked at before the job: reading a whole flash only to
    // find the folder missing, or a device node where the file should go,
    // wastes minutes and says nothing useful.
    return JobSetup::Execute("upload", job_, env, Operation::TargetReadData, std::nullopt,
                             [chosen](ProgrammingContext&, Platform& platform, std::ostream& err) {
                                 ImageWriter writer;
                                 if (writer.CheckImageFile(chosen))
                                     return 0;
                                 platform.AppendLog(writer.Error());
                                 err << writer.Error() << '\n';
                                 return ExitStatus(rc::Failed);
                             });
}

} // namespace velm::cli
