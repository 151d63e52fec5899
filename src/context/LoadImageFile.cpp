// SPDX-License-Identifier: Apache-2.0
#include "context/LoadImageFile.h"

#include "platform/Platform.h"
#include "platform/PathText.h"
#include "image/ImageReader.h"
#include "context/ProgrammingContext.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace velm {
namespace {

constexpr std::uint32_t kPageSize = 256;

bool EndsInBin(const std::string& path)
{
    if (path.size() < 4)
        return false;
    std::string tail = path.substr(path.size() - 4);
    std::transform(tail.begin(), tail.end(), tail.begin(),
                   [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; });
    return tail == ".bin";
}

bool Fail(ProgrammingContext& context, Platform& platform, const std::string& path, const std::string& cause,
          std::vector<std::string>* refusal)
{
    // Nothing of a refused file stays behind.
    context.imageBuffer->fill(0xFF);
    context.imageBase = 0;
    context.imageSize = 0;
    context.segments.Clear();
    const std::string lines[] = {fmt::format("Open {} fail.", path), cause};
    for (const std::string& line : lines)
        platform.AppendLog(line);
    if (refusal)
        refusal->assign(std::begin(lines), std::end(lines));
    return false;
}

} // namespace

bool LoadImageFile(ProgrammingContext& context, Platform& platform, const std::filesystem::path& path,
                   std::vector<std::string>* refusal)
{
    const std::string pathText = Utf8Of(path);
    ImageBuffer& image = *context.imageBuffer;
    image.fill(0xFF);
    context.imageBase = 0;
    context.imageSize = 0;
    context.segments.Clear();

    ImageReadResult read = ImageReader::Read(path, image);
    if (!read.ok)
        return Fail(context, platform, pathText, read.error, refusal);
    if (read.segments.Empty())
        return Fail(context, platform, pathText, fmt::format("{} holds no data.", pathText), refusal);
    context.imageBase = read.base;
    context.imageSize = read.size;
    context.segments = std::move(read.segments);
    context.hiddenBlocks.clear();

    // An all-0xFF image must not keep the offset of an earlier load.
    context.imageOffset = 0;

    if (context.imageBase == 0 || EndsInBin(pathText)) {
        if (context.imageBase == 0)
            context.imageBase = 0x08000000;
        std::uint32_t address = context.imageBase;
        std::uint32_t size = context.imageSize;
        if (platform.AskAddressAndSize(address, size)) {
            // Program and verify work in whole pages; a start inside a page
            // would have to be moved, and moving it silently misplaces the image.
            if (address % kPageSize != 0)
                return Fail(context, platform, pathText,
                            fmt::format("Address 0x{:08X} is not on a {}-byte page boundary.", address, kPageSize),
                            refusal);
            const std::uint32_t offset = address & 0x00FFFFFF;
            if (std::uint64_t{offset} + size > image.size())
                return Fail(context, platform, pathText,
                            fmt::format("Address 0x{:08X} with size 0x{:08X} does not fit the 0x{:X}-byte image "
                                        "buffer.",
                                        address, size, image.size()),
                            refusal);
            // Only the bytes the file defined within the entered size stay
            // defined, wherever they move to.
            context.segments.Clip(0, size);
            if (context.segments.Empty())
                return Fail(context, platform, pathText,
                            fmt::format("Size 0x{:08X} leaves no data of {} to load.", size, pathText), refusal);
            context.segments.Shift(offset);
            context.imageBase = address & 0xFF000000;
            context.imageOffset = offset;
            context.imageSize = size;
            ImageBuffer& scratch = *context.readBuffer;
            std::memcpy(scratch.data(), image.data(), size);
            image.fill(0xFF);
            std::memcpy(image.data() + offset, scratch.data(), size);
        }
    }

    const std::uint32_t sector = context.target.sectorSize;
    if (sector != 0)
        context.imageSize = static_cast<std::uint32_t>((std::uint64_t{context.imageSize} + sector - 1) / sector * sector);

    // The application starts at the first word that is not all 0xFF. The
    // search runs over the whole image, not only the model's flash: data
    // above it would otherwise be cut off a conversion, and a Download
    // refuses it by name.
    for (std::size_t i = 0; i + 4 <= image.size(); i += 4) {
        if (image[i] != 0xFF || image[i + 1] != 0xFF || image[i + 2] != 0xFF || image[i + 3] != 0xFF) {
            context.imageOffset = static_cast<std::uint32_t>(i);
            break;
        }
    }

    // The range ends at the buffer's end: whatever the rounding or the search
    // pushed beyond it holds no data.
    if (std::uint64_t{context.imageOffset} + context.imageSize > image.size())
        context.imageSize = static_cast<std::uint32_t>(image.size() - std::min<std::size_t>(context.imageOffset, image.size()));

    std::uint32_t checksum = 0;
    for (std::uint32_t i = 0; i < context.imageSize; ++i)
        checksum += image[context.imageOffset + i];
    context.imageChecksum = checksum;

    platform.AppendLog(fmt::format("Application addresss 0x{:08X}, checksum 0x{:08X}.",
                                   context.imageBase + context.imageOffset, context.imageChecksum));
    platform.WriteSettingString("FileName", pathText);
    return true;
}

} // namespace velm
