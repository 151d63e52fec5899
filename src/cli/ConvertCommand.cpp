// SPDX-License-Identifier: Apache-2.0
#include "cli/ConvertCommand.h"

#include "cli/ConsolePlatform.h"
#include "cli/LoadCommandImage.h"
#include "host/AddressSizeOptions.h"
#include "chip/ModelTable.h"
#include "context/ProgrammingContext.h"
#include "image/AtomicFileWriter.h"
#include "image/EndsWithNoCase.h"
#include "image/ImageWriter.h"
#include "image/OutputNaming.h"
#include "platform/PathText.h"

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <vector>

namespace velm::cli {
namespace {

// The loaded range from the application address, ending with the sector that
// holds the last defined byte. The loader counts imageSize from the region's
// base, so an image that starts above it would otherwise carry that distance
// again as 0xFF at its end, and grow with every conversion.
std::uint32_t WrittenSize(const ProgrammingContext& context)
{
    const std::uint64_t sector = context.target.sectorSize != 0 ? context.target.sectorSize : 1;
    const std::uint64_t lastDefined = context.segments.Empty() ? 0 : context.segments.List().back().End();
    const std::uint64_t end = std::min((lastDefined + sector - 1) / sector * sector,
                                       std::uint64_t{context.imageOffset} + context.imageSize);
    return end > context.imageOffset ? static_cast<std::uint32_t>(end - context.imageOffset) : 0;
}

} // namespace

void ConvertCommand::Configure(CLI::App& sub)
{
    sub.add_option("IN", input_, std::string("Image to read: ") + kImageFormatsHelp)
        ->required();
    sub.add_option("OUT", output_, "File to write: binary (.bin), Intel HEX (.hex) or S-records (.srec, .s19, .s28, .s37, .mot)")
        ->required();
    sub.add_option("--address", address_, "Load address for a raw or address-less image (0x hex or decimal)");
    sub.add_option("--size", size_, "Byte count for a raw or address-less image (0x hex or decimal)");
    std::vector<std::string> models;
    for (const auto& row : kModelTable)
        models.emplace_back(row.displayName);
    // Any case is taken; the model's own spelling is kept.
    sub.add_option("--model", model_, "Model whose sector size and flash size place the image")
        ->transform(CLI::IsMember(models, CLI::ignore_case));
}

int ConvertCommand::Run(CommandEnv& env)
{
    const std::filesystem::path output = PathFromUtf8(output_);
    const bool toHex = EndsWithNoCase(output_, ".hex");
    const bool toSrec = OutputNaming::IsSrecName(output);
    if (!toHex && !toSrec && !EndsWithNoCase(output_, ".bin")) {
        env.err << "velm convert: OUT must end in .bin or .hex, or in .srec, .s19, .s28, .s37 or .mot: " << output_
                << '\n';
        return kExitUsage;
    }
    std::string error;
    const auto answers = host::ParseAddressSizeOptions(address_, size_, error);
    if (!answers) {
        env.err << "velm convert: " << error << '\n';
        return kExitUsage;
    }
    env.platform.address = answers->address;
    env.platform.size = answers->size;

    // Refused before the input is read: only a regular file (or a link to
    // one) is ever replaced, and a path that cannot be written costs nothing.
    if (std::string refusal; !AtomicFileWriter::CanWrite(output, refusal)) {
        env.platform.AppendLog(refusal);
        env.err << refusal << '\n';
        return ExitStatus(rc::Failed);
    }

    ProgrammingContext context;
    for (const auto& row : kModelTable)
        if (row.displayName == model_)
            context.SelectTargetProfile(row.chipId);

    if (!LoadCommandImage(context, env.platform, env.err, input_))
        return ExitStatus(rc::Failed);

    const std::uint32_t count = WrittenSize(context);
    const std::span<const std::uint8_t> image(context.imageBuffer->data() + context.imageOffset, count);
    const std::uint32_t start = context.imageBase + context.imageOffset;
    // HEX and S-records say where nothing is: they keep the gaps of the
    // input, which a Download then leaves alone. Only a raw binary fills them.
    ImageSegments defined = context.segments;
    defined.Clip(context.imageOffset, count);
    std::vector<ImageSegment> runs = defined.List();
    for (ImageSegment& run : runs)
        run.offset -= context.imageOffset;
    ImageWriter writer;
    const bool written = toHex    ? writer.WriteHexTo(output, image, start, count, runs)
                         : toSrec ? writer.WriteSrecTo(output, image, start, count, runs)
                                  : writer.WriteBinaryTo(output, image, count);
    if (!written) {
        env.platform.AppendLog(writer.Error());
        return ExitStatus(rc::Failed);
    }
    env.platform.AppendLog(fmt::format("Wrote {}: 0x{:X} bytes from 0x{:08X}.", output_, count, start));
    return 0;
}

} // namespace velm::cli
