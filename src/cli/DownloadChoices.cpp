// SPDX-License-Identifier: Apache-2.0
#include "cli/DownloadChoices.h"

#include "cli/LoadCommandImage.h"
#include "optionbytes/OptionFields.h"
#include "context/ProgrammingContext.h"

#include <CLI/CLI.hpp>

#include <map>

namespace velm::cli {
namespace {

const std::map<std::string, EraseMode> kEraseModes = {
    {"none", EraseMode::DoNotErase},
    {"full", EraseMode::FullChip},
    {"sectors", EraseMode::Sectors},
};

} // namespace

void DownloadChoices::AddOptions(CLI::App& sub)
{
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
}

bool DownloadChoices::ReadFields(const char* command, std::ostream& err)
{
    fields_.clear();
    for (const auto& set : sets_) {
        const auto equals = set.find('=');
        if (equals == std::string::npos || equals == 0) {
            err << "velm " << command << ": --set needs FIELD=TEXT: " << set << '\n';
            return false;
        }
        fields_.emplace_back(set.substr(0, equals), set.substr(equals + 1));
    }
    return true;
}

bool DownloadChoices::CheckCombination(const char* command, std::ostream& err) const
{
    if (skipUnchanged_ && erase_ == "full") {
        // A full erase leaves nothing that could be kept.
        err << "velm " << command << ": --skip-unchanged cannot be used with --erase full\n";
        return false;
    }
    if (!fields_.empty() && !optionBytes_)
        err << "velm " << command << ": note: --set only takes effect with --option-bytes\n";
    return true;
}

int DownloadChoices::Prepare(const char* command, const std::string& image, ProgrammingContext& context,
                             Platform& platform, std::ostream& err) const
{
    if (context.chipId != 0) {
        for (const auto& [name, text] : fields_) {
            std::string error;
            if (!SetOptionField(context.optionBytes, context.chipId, name, text, error)) {
                err << "velm " << command << ": " << error << '\n';
                return kExitUsage;
            }
        }
    }
    // Unlike the window's command-line start, a file that does not load stops
    // here: downloading an empty image would end in a misleading PASS. The
    // refusal is in the log and, for a script that keeps only stderr, on err.
    if (!LoadCommandImage(context, platform, err, image))
        return ExitStatus(rc::Failed);
    context.eraseMode = kEraseModes.at(erase_);
    context.programEnabled = !noProgram_;
    context.verifyEnabled = !noVerify_;
    context.optionBytesEnabled = optionBytes_;
    context.runAppEnabled = run_;
    context.skipUnchanged = skipUnchanged_;
    return 0;
}

bool DownloadChoices::CheckSerial(const char* command, std::ostream& err) const
{
    if (Verifies())
        return true;
    err << "velm " << command << ": --serial marks each board's value verified, so it cannot go with "
        << (noProgram_ ? "--no-program" : "--no-verify") << '\n';
    return false;
}

} // namespace velm::cli
