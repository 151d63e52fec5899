// SPDX-License-Identifier: Apache-2.0
#include "cli/OptionBytesCommand.h"

#include "optionbytes/OptionFields.h"
#include "chip/ModelTable.h"
#include "chip/OptionByteImage.h"
#include "chip/TargetDescriptor.h"

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include <algorithm>

namespace velm::cli {

void OptionBytesCommand::Configure(CLI::App& sub)
{
    std::vector<std::string> models;
    for (const auto& row : kModelTable)
        models.emplace_back(row.displayName);
    sub.add_option("--model", model_, "Model whose option bytes to show (default VelmA100)")
        ->check(CLI::IsMember(models));
    sub.add_option("--set", sets_,
                   "FIELD=TEXT: set one field by its choice text or value, e.g. IWDG_SW=0, BOR_LEV=5, "
                   "SDK_STRT=0x2000, WRP[3]=0 (repeatable, applied in order)");
    sub.footer("Output: one line per field in display order, GROUP<TAB>FIELD<TAB>VALUE, then one line\n"
               "\"Bytes: \" followed by each byte of the model's option-byte area as two hex digits and a\n"
               "blank (32 bytes for VelmA100, 16 for VelmB200): what a Download writes.\n"
               "Exit status 0, or 64 for an unknown field or value.\n");
}

int OptionBytesCommand::Run(CommandEnv& env)
{
    std::uint16_t chipId = 0;
    for (const auto& row : kModelTable)
        if (row.displayName == model_)
            chipId = row.chipId;
    const auto target = TargetDescriptorFor(chipId);
    if (!target) {
        env.err << "velm option-bytes: unknown model: " << model_ << '\n';
        return kExitUsage;
    }

    auto image = OptionByteImage::DefaultsFor(chipId);
    for (const auto& set : sets_) {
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

    for (const auto& group : DecodeOptionFields(image, chipId))
        for (const auto& field : group.fields)
            env.out << group.title << '\t' << field.name << '\t' << field.text << '\n';
    std::string bytes = "Bytes: ";
    const std::size_t size = std::min<std::size_t>(target->optionBytesSize, OptionByteImage::kSize);
    for (std::size_t i = 0; i < size; ++i)
        bytes += fmt::format("{:02X} ", image.bytes[i]);
    env.out << bytes << '\n';
    return 0;
}

} // namespace velm::cli
