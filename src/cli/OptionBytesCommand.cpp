// SPDX-License-Identifier: Apache-2.0
#include "cli/OptionBytesCommand.h"

#include "optionbytes/OptionFields.h"
#include "chip/ModelTable.h"
#include "chip/OptionByteImage.h"
#include "chip/TargetDescriptor.h"
#include "host/ChipReport.h"

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include <algorithm>

namespace velm::cli {

// Shows option bytes as fields and as raw hex, after trying the user's --set changes on them. Run
// gets the starting bytes either from a board, through BoardQuery, or from the defaults of the
// model in model_ when no board is named. Both ways end in Print, which edits an in-memory image
// and writes the text to env.out. Configure must come before Run: it binds the options to the
// members and sets modelOption_, which Run dereferences.
void OptionBytesCommand::Configure(CLI::App& sub)
{
    std::vector<std::string> models;
    for (const auto& row : kModelTable)
        models.emplace_back(row.displayName);
    // Any case is taken; the model's own spelling is kept.
    modelOption_ = sub.add_option("--model", model_, "Model whose option bytes to show (default VelmA100)")
                       ->transform(CLI::IsMember(models, CLI::ignore_case));
    sub.add_option("--set", sets_,
                   "FIELD=TEXT: set one field by its choice text or value, e.g. IWDG_SW=0, BOR_LEV=5, "
                   "SDK_STRT=0x2000, WRP[3]=0 (repeatable, applied in order)");
    BoardQuery::AddOptions(sub, board_, false);
    sub.footer("Output: one line per field in display order, GROUP<TAB>FIELD<TAB>VALUE, then one line\n"
               "\"Bytes: \" followed by each byte of the model's option-byte area as two hex digits and a\n"
               "blank (32 bytes for VelmA100, 16 for VelmB200): what a Download writes.\n"
               "With --device, --port or --uid the bytes are read from that chip first (nothing is written);\n"
               "a read-protected chip's cannot be read unless --yes removes the protection, erasing the flash.\n"
               "Exit status 0, 64 for an unknown field or value, or a board's result code (37: read-protected).\n");
}

// The length of `bytes` also sets how much is printed: 16 bytes in give 16 out. Nothing goes to
// stdout until all --set texts are accepted, so a bad last one leaves only its error line.
int OptionBytesCommand::Print(CommandEnv& env, std::uint16_t chipId, std::vector<std::uint8_t> bytes)
{
    auto image = OptionByteImage::DefaultsFor(chipId);
    // Input shorter than the image leaves the chip's defaults in the remaining bytes.
    std::copy_n(bytes.begin(), std::min(bytes.size(), image.bytes.size()), image.bytes.begin());
    for (const auto& set : sets_) {
        // The first '=' splits the text: "WRP[3]=0" gives field "WRP[3]" and value "0", and a
        // second '=' would stay in the value.
        const auto equals = set.find('=');
        if (equals == std::string::npos) {
            env.err << "velm option-bytes: --set needs FIELD=TEXT: " << set << '\n';
            return kExitUsage;
        }
        std::string error;
        if (!SetOptionField(image, chipId, set.substr(0, equals), set.substr(equals + 1), error)) {
            env.err << "velm option-bytes: " << error << '\n';
            return kExitUsage;
        }
    }
    bytes.assign(image.bytes.begin(), image.bytes.begin() + static_cast<std::ptrdiff_t>(bytes.size()));
    env.out << host::OptionBytesText(bytes, chipId);
    return 0;
}

int OptionBytesCommand::Run(CommandEnv& env)
{
    if (board_.NamesBoard()) {
        // Counting uses of the option tells a typed --model from the default, which model_ alone
        // cannot do.
        if (modelOption_->count() > 0) {
            env.err << "velm option-bytes: --model is for a model's defaults; a board names its own model\n";
            return kExitUsage;
        }
        return BoardQuery::Run("option-bytes", board_, env, [&](const host::ChipReport& report, ResultCode result,
                                                                const std::string& cause) {
            // A protected chip can still report rc::Ok, so this check has to come before the bytes
            // are printed.
            if (result == rc::Ok && report.readProtected) {
                env.err << "velm option-bytes: the " << report.model << " at port " << report.port
                        << " is read-protected: its option bytes cannot be read; --yes removes the protection, "
                           "which erases the flash\n";
                return ExitStatus(rc::ReadFailed);
            }
            if (result != rc::Ok) {
                env.err << "velm option-bytes: board at " << report.port << ": " << ResultMessage(result);
                if (!cause.empty())
                    env.err << ' ' << cause;
                env.err << '\n';
                return ExitStatus(result);
            }
            return Print(env, report.productId, report.optionBytes);
        });
    }

    std::uint16_t chipId = 0;
    // An exact comparison is enough, because Configure's transform has already turned "velma100"
    // into the table's spelling.
    for (const auto& row : kModelTable)
        if (row.displayName == model_)
            chipId = row.chipId;
    const auto target = TargetDescriptorFor(chipId);
    if (!target) {
        env.err << "velm option-bytes: unknown model: " << model_ << '\n';
        return kExitUsage;
    }
    // The smaller size keeps the range below inside the default image.
    const std::size_t size = std::min<std::size_t>(target->optionBytesSize, OptionByteImage::kSize);
    const auto defaults = OptionByteImage::DefaultsFor(chipId);
    return Print(env, chipId, {defaults.bytes.begin(), defaults.bytes.begin() + static_cast<std::ptrdiff_t>(size)});
}

} // namespace velm::cli
