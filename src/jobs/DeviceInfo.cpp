#include "jobs/DeviceInfo.h"

#include "device/KovaDevice.h"
#include "optionbytes/OptionByteStep.h"
#include "platform/Platform.h"
#include "target/ModelTable.h"
#include "target/ProgrammingContext.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <span>

namespace velm {
namespace {

constexpr std::uint32_t kKiB = 1024;
constexpr std::uint32_t kUidLength = 12;

struct MemorySizes {
    std::uint32_t flash;
    std::uint32_t sram;
};

// The first byte of the size word, decoded per model.
MemorySizes DecodeSizeByte(std::uint16_t chipId, std::uint8_t value)
{
    if (chipId == kVelmB200ChipId)
        return {((value & 0x1Fu) + 1) * 16 * kKiB, ((value >> 5u) + 1) * 8 * kKiB};
    return {((value & 0x03u) + 1) * 32 * kKiB, (((value >> 2u) & 0x03u) + 1) * 4 * kKiB};
}

} // namespace

ResultCode ReadDeviceInfo(ProgrammingContext& context, Platform& platform)
{
    std::array<std::uint8_t, 1024> buffer{};
    TargetDescriptor& target = context.target;
    // The option-byte area is at most 32 bytes; never let a profile overrun the buffer.
    const std::uint32_t optionBytes = std::min<std::uint32_t>(target.optionBytesSize, buffer.size());

    if (context.device->ReadMemory(target.optionBytesAddress, buffer.data(), optionBytes) != rc::Ok)
        return rc::GetOptionBytesFailed;
    platform.AppendLog("Getting option bytes successfully!");
    platform.AppendLog(FormatOptionByteDump(std::span(buffer.data(), optionBytes)));

    if (context.device->ReadMemory(target.flashSizeAddress, buffer.data(), 4) != rc::Ok)
        return rc::GetSizeFailed;
    const MemorySizes sizes = DecodeSizeByte(context.chipId, buffer[0]);
    target.flashSize = std::min(target.flashSize, sizes.flash);
    target.sramSize = std::min(target.sramSize, sizes.sram);
    platform.AppendLog(fmt::format("Getting flash and sram size successfully!\r\nFlash size {}KB, Sram size {}KB.",
                                   target.flashSize / kKiB, target.sramSize / kKiB));

    if (context.device->ReadMemory(target.uidAddress, buffer.data(), kUidLength) != rc::Ok)
        return rc::GetUidFailed;
    platform.AppendLog("Getting UID successfully!");
    std::string uid;
    for (std::uint32_t i = 0; i < kUidLength; ++i)
        uid += fmt::format("{:02X} ", buffer[i]);
    platform.AppendLog(uid);
    return rc::Ok;
}

ResultCode TargetRunApp(ProgrammingContext& context, Platform& platform)
{
    const ResultCode result = context.device->Go(context.imageBase + context.imageOffset);
    platform.AppendLog(result == rc::Ok ? "Application running ..." : "Run App Fail.");
    return result;
}

} // namespace velm
