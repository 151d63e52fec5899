// SPDX-License-Identifier: Apache-2.0
#include "optionbytes/OptionByteStep.h"

#include "device/Device.h"
#include "platform/Platform.h"
#include "chip/MemoryMap.h"
#include "context/ProgrammingContext.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>

namespace velm {
namespace {

// Writes the context's option bytes to the chip and, if they leave read protection off, proves the
// result by reading them back. The memory map is looked up first because it names the words to
// compare; without one nothing is written. After the write the order is release, pause, Init,
// read, compare, and a failure at one of the last three ends the step with an error code.
constexpr std::uint8_t kRdpLevel0 = 0xAA;
constexpr auto kReconnectPause = std::chrono::milliseconds(500);


} // namespace

std::string FormatOptionByteDump(std::span<const std::uint8_t> bytes)
{
    std::string text;
    // Three characters per byte, plus two for each line break, one per 16 bytes: 32 bytes reserve
    // 96 + 4 and use 98.
    text.reserve(bytes.size() * 3 + bytes.size() / 8);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i != 0 && i % 16 == 0)
            text += "\r\n";
        text += fmt::format("{:02X} ", bytes[i]);
    }
    return text;
}

ResultCode TargetProgramOptionBytes(ProgrammingContext& context, Platform& platform)
{
    const ModelMemoryMap* map = FindMemoryMap(context.chipId);
    if (map == nullptr) {
        platform.AppendCauseLog(fmt::format("No memory map for chip ID 0x{:03X}.", context.chipId));
        return rc::Failed;
    }
    const TargetDescriptor& target = context.target;
    const OptionByteImage& image = context.optionBytes;
    // Capped at the image's own size, since the same length serves the write from image.bytes and
    // the read into readBack.
    const auto size = static_cast<std::uint32_t>(std::min<std::size_t>(target.optionBytesSize, OptionByteImage::kSize));

    // The chip restarts on this write and may not answer it; only the
    // read-back below decides.
    const ResultCode written = context.device->WriteMemory(target.optionBytesAddress, image.bytes.data(), size);
    if (written == rc::Ok)
        platform.AppendLog("Program option bytes Done.");
    else
        platform.AppendCauseLog("Program option bytes Fail.");

    // With read protection requested the chip cannot be read back.
    if (image.bytes[0] != kRdpLevel0)
        return rc::Ok;

    // The session from before the restart is given up first; the pause then gives the chip time to
    // come back before Init looks for it.
    context.device->Uninit();
    platform.Sleep(kReconnectPause);
    if (const ResultCode connected = context.device->Init(static_cast<int>(context.usbIndex), context.chipId);
        connected != rc::Ok)
        return connected;

    std::array<std::uint8_t, OptionByteImage::kSize> readBack{};
    if (context.device->ReadMemory(target.optionBytesAddress, readBack.data(), size) != rc::Ok) {
        platform.AppendCauseLog("Read option bytes Error.");
        return rc::GetOptionBytesFailed;
    }
    platform.AppendLog("Getting option bytes successfully!");
    platform.AppendLog(FormatOptionByteDump(std::span(readBack.data(), size)));

    // The configuration words, value and complement halves alike.
    for (std::size_t i = 0; i < map->comparedOptionWordCount; ++i) {
        // The offset applies to both images alike, and four bytes cover one word. Words outside
        // the map's list are not compared, so a difference there does not fail the step.
        const std::size_t offset = map->comparedOptionWords[i];
        if (std::memcmp(readBack.data() + offset, image.bytes.data() + offset, 4) != 0) {
            platform.AppendCauseLog("Verify option bytes Error.");
            return rc::GetOptionBytesFailed;
        }
    }
    platform.AppendLog("Verify option bytes successfully.");
    return rc::Ok;
}

} // namespace velm
