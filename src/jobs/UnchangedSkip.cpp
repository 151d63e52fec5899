// SPDX-License-Identifier: Apache-2.0
#include "jobs/UnchangedSkip.h"

#include "device/Device.h"
#include "jobs/FlashPlan.h"
#include "platform/Platform.h"
#include "context/ProgrammingContext.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <string>

namespace velm {
namespace {

// Compares the chip's flash with the image and cuts the stretches that match out of the context's
// segments. The chunks from PlanPages are read one by one into the read-back buffer, and each
// verdict is gathered twice: per erase unit, which decides what is cut, and per sector, which
// feeds the log line. The cutting starts when all chunks are compared and works on a copy, so a
// failed read returns with the segments as they were.
struct Unit {
    std::uint32_t length; // sector or page size
    bool differs = false;
};

} // namespace

ResultCode TargetSkipUnchanged(ProgrammingContext& context, Platform& platform)
{
    const TargetDescriptor& target = context.target;
    const std::vector<PageChunk> chunks = PlanPages(context);
    const bool bySector = context.eraseMode == EraseMode::Sectors;
    const std::uint32_t unitSize = bySector ? target.sectorSize : target.pageSize;

    // Units in chip-address order; a sector counts as one whatever the unit.
    std::map<std::uint32_t, Unit> units;
    std::map<std::uint32_t, bool> sectorDiffers;

    platform.SetProgressRange(static_cast<std::uint16_t>(chunks.size()));
    for (std::size_t n = 0; n < chunks.size(); ++n) {
        const PageChunk& chunk = chunks[n];
        const std::uint32_t address = context.imageBase + chunk.index;
        platform.SetProgressPos(static_cast<int>(n));
        platform.SetProgressCaption(fmt::format("Compare: {:08X}H", address));
        std::uint8_t* read = context.readBuffer->data() + chunk.index;
        if (const ResultCode result = context.device->ReadMemory(address, read, chunk.length); result != rc::Ok) {
            platform.AppendCauseLog(fmt::format("Read Failed at: {:08X}H.", address));
            return result;
        }
        bool differs = false;
        const std::uint8_t* image = context.imageBuffer->data() + chunk.index;
        // Bytes the image does not define may hold anything on the chip without counting as a
        // difference.
        for (std::uint32_t i = 0; i < chunk.length && !differs; ++i)
            differs = read[i] != image[i] && context.segments.Defined(chunk.index + i);

        const std::uint32_t flashOffset = address - target.flashBase;
        // Rounds down to the unit's start: with units of 0x2000 bytes, offset 0x2A00 belongs to
        // the unit at 0x2000.
        const std::uint32_t unitStart = flashOffset / unitSize * unitSize;
        // Several chunks can share a sector. try_emplace keeps an existing entry, so one differing
        // chunk marks the unit for good.
        Unit& unit = units.try_emplace(unitStart, Unit{unitSize}).first->second;
        unit.differs = unit.differs || differs;
        bool& sector = sectorDiffers[flashOffset / target.sectorSize];
        sector = sector || differs;
    }
    platform.SetProgressPos(static_cast<int>(chunks.size()));
    platform.SetProgressCaption("");

    // What matches leaves the image for this job: nothing of it is erased,
    // programmed or verified.
    ImageSegments remaining = context.segments;
    for (const auto& [start, unit] : units) {
        if (unit.differs)
            continue;
        // The map's keys count from the flash base, the segments from the image base.
        const std::uint32_t from = target.flashBase + start - context.imageBase;
        ImageSegments before = remaining;
        ImageSegments after = remaining;
        before.Clip(0, from);
        // For a unit at 0x2000 of length 0x2000, before keeps what lies below 0x2000 and after
        // what lies from 0x4000 on. The min stops the length from wrapping below zero when the
        // unit ends beyond the buffer.
        after.Clip(from + unit.length, kImageBufferSize - std::min<std::uint32_t>(from + unit.length, kImageBufferSize));
        remaining = before;
        for (const ImageSegment& s : after.List())
            remaining.Add(s.offset, s.length);
    }
    context.segments = remaining;

    const auto kept = std::count_if(sectorDiffers.begin(), sectorDiffers.end(), [](const auto& s) { return !s.second; });
    platform.AppendLog(fmt::format("{} of {} sectors already held the image.", kept, sectorDiffers.size()));
    return rc::Ok;
}

} // namespace velm
