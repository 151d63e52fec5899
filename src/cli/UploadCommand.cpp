// SPDX-License-Identifier: Apache-2.0
#include "cli/UploadCommand.h"

#include "cli/ConsolePlatform.h"
#include "device/ResultCode.h"
#include "context/ProgrammingContext.h"
#include "image/EndsWithNoCase.h"
#include "image/ImageWriter.h"
#include "image/OutputNaming.h"
#include "platform/PathText.h"

#include <CLI/CLI.hpp>

#include <filesystem>

namespace velm::cli {

void UploadCommand::Configure(CLI::App& sub)
{
    sub.add_option("-o,--output", output_, "File to write: .bin (raw), .hex (Intel HEX) or .srec, .s19, .s28, .s37, .mot (S-records), "
                                   "lower-case name")
        ->required();
    // One output file cannot hold several boards' memory.
    JobSetup::AddOptions(sub, job_, true, false);
}

int UploadCommand::Run(CommandEnv& env)
{
    // The save rule lower-cases the file name, appends the type's extension
    // and drops a repeated one; refuse what it would write under another name.
    const std::string name = Utf8Of(PathFromUtf8(output_).filename());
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
    else if (OutputNaming::IsSrecName(PathFromUtf8(name)) && name.find('.') != 0)
        filterIndex = 2;
    if (filterIndex < 0) {
        env.err << "velm upload: FILE must end in .bin or .hex, or in .srec, .s19, .s28, .s37 or .mot (S-records): " << output_ << '\n';
        return kExitUsage;
    }
    // The BIN and HEX filters append their extension; the S-record filter
    // keeps the one given.
    const std::string stem = filterIndex == 2 ? output_ : output_.substr(0, output_.size() - 4);
    const std::string bare = filterIndex == 2 ? output_.substr(0, output_.rfind('.')) : stem;
    if (EndsWithNoCase(bare, ".bin") || EndsWithNoCase(bare, ".hex") || OutputNaming::IsSrecName(PathFromUtf8(bare))) {
        env.err << "velm upload: FILE's name must carry a single .bin or .hex or S-record extension: " << output_ << '\n';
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
    env.platform.saveTo = Platform::SaveChoice{PathFromUtf8(stem), filterIndex};
    const std::filesystem::path chosen = OutputNaming::ChosenPath(PathFromUtf8(stem), filterIndex);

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
