// SPDX-License-Identifier: Apache-2.0
#include "jobs/DeviceInfo.h"

#include "device/Device.h"
#include "optionbytes/OptionByteStep.h"
#include "platform/Platform.h"
#include "chip/MemoryMap.h"
#include "context/ProgrammingContext.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <span>

namespace velm {

// Fills the context with what the connected chip says about itself, and starts its application.
// ReadDeviceInfo makes three reads into one shared buffer, so each result is logged or decoded
// before the next read overwrites it. The first failing read ends the method, but what earlier
// reads changed stays: after a failed UID read the sizes are already lowered.
ResultCode ReadDeviceInfo(ProgrammingContext& context, Platform& platform)
{
    const ModelMemoryMap* map = FindMemoryMap(context.chipId);
    if (map == nullptr) {
        platform.AppendCauseLog(fmt::format("No memory map for chip ID 0x{:03X}.", context.chipId));
        return rc::Failed;
    }
    context.uniqueId.clear(); // never leave the previous chip's ID behind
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
    // The smaller value wins, so the chip can lower the profile's size but never raise it: a
    // profile of 128 KiB and a report of 64 KiB give 64 KiB.
    target.flashSize = std::min(target.flashSize, map->flashSizeField.Decode(buffer[0]));
    target.sramSize = std::min(target.sramSize, map->sramSizeField.Decode(buffer[0]));
    platform.AppendLog(fmt::format("Getting flash and sram size successfully!\r\nFlash size {}KB, Sram size {}KB.",
                                   target.flashSize / kKiB, target.sramSize / kKiB));

    if (context.device->ReadMemory(target.uidAddress, buffer.data(), map->uidSize) != rc::Ok)
        return rc::GetUidFailed;
    // Assigned only after a good read; on every earlier return the ID stays empty.
    context.uniqueId.assign(buffer.begin(), buffer.begin() + map->uidSize);
    platform.AppendLog("Getting UID successfully!");
    std::string uid;
    for (std::uint32_t i = 0; i < map->uidSize; ++i)
        uid += fmt::format("{:02X} ", buffer[i]);
    platform.AppendLog(uid);
    return rc::Ok;
}

ResultCode TargetRunApp(ProgrammingContext& context, Platform& platform)
{
    // The image's offset within the buffer is added to the buffer's chip address to get the start
    // address.
    const ResultCode result = context.device->Go(context.imageBase + context.imageOffset);
    if (result == rc::Ok)
        platform.AppendLog("Application running ...");
    else
        platform.AppendCauseLog("Run App Fail.");
    return result;
}

} // namespace velm
