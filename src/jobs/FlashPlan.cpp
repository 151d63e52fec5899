// SPDX-License-Identifier: Apache-2.0
#include "jobs/FlashPlan.h"

#include "chip/MemoryMap.h"
#include "context/ProgrammingContext.h"

#include <fmt/format.h>

#include <algorithm>

namespace velm {
namespace {

// Does the arithmetic between buffer offsets, chip addresses, sector numbers and page chunks,
// without any device access. The two range checks compare in 64 bits and return a refusal with its
// finished log line, or nullopt when the range fits. The two planners turn the image's segments
// into erase and write units in 32-bit arithmetic, so they rely on CheckImageRange having passed.
// Sectors are counted from the flash base while chunks index the buffer; page borders agree in
// both because the image base must lie on a page boundary.
bool Inside(std::uint64_t address, std::uint64_t base, std::uint64_t size)
{
    return address >= base && address < base + size;
}

// Says what an address outside the flash is, for the refusal line.
std::string WhyOutside(const ModelMemoryMap& map, const TargetDescriptor& target, std::uint32_t address)
{
    // The first match wins: the option bytes and the unique ID are tested ahead of the larger
    // regions, so an address in them gets the more exact reason.
    if (Inside(address, target.optionBytesAddress, target.optionBytesSize))
        return "it reaches the option bytes";
    if (Inside(address, target.uidAddress, map.uidSize))
        return "it reaches the unique ID";
    if (Inside(address, map.systemBase, map.systemSize))
        return "it reaches system memory";
    if (Inside(address, map.sramBase, map.target.sramSize))
        return "it reaches SRAM";
    // Uses the model's own flash size, not the lowered one: if the model has 128 KiB and the chip
    // reported 64 KiB, an address 96 KiB into the flash gets this reason.
    if (address >= target.flashBase && address < std::uint64_t{target.flashBase} + map.target.flashSize)
        return "it runs past the end of this chip's flash";
    return fmt::format("this chip has no memory at {:08X}H", address);
}

// Integer division drops the remainder, so 300 with a unit of 128 gives 256; the unit need not be
// a power of two.
std::uint32_t AlignDown(std::uint32_t value, std::uint32_t unit) { return value / unit * unit; }

} // namespace

std::optional<RangeRefusal> CheckImageRange(const ProgrammingContext& context)
{
    const ModelMemoryMap* map = FindMemoryMap(context.chipId);
    if (map == nullptr)
        return RangeRefusal{rc::Failed, fmt::format("No memory map for chip ID 0x{:03X}.", context.chipId)};
    if (context.segments.Empty())
        return RangeRefusal{rc::Failed, "The image holds no data."};

    const TargetDescriptor& target = context.target;
    // One past the last flash byte, in 64 bits so that a flash ending at 2^32 does not wrap to 0.
    const std::uint64_t flashEnd = std::uint64_t{target.flashBase} + target.flashSize;
    for (const ImageSegment& segment : context.segments.List()) {
        const std::uint64_t first = std::uint64_t{context.imageBase} + segment.offset;
        const std::uint64_t end = first + segment.length;
        // Both ends are exclusive, so a segment that fills the flash to its last byte still fits.
        if (first >= target.flashBase && end <= flashEnd)
            continue;
        const bool startsInside = first >= target.flashBase && first < flashEnd;
        // A segment that starts outside the flash is explained by its first address alone, even if
        // it later runs into the flash.
        const std::string why = startsInside ? std::string("it runs past the end of this chip's flash")
                                             : WhyOutside(*map, target, static_cast<std::uint32_t>(first));
        return RangeRefusal{
            rc::OutOfBounds,
            fmt::format("Image data {:08X}H-{:08X}H does not fit the flash {:08X}H-{:08X}H: {}.", first, end - 1,
                        target.flashBase, flashEnd - 1, why)};
    }
    // Pages and sectors are counted in chip addresses; the buffer must start on one.
    if (context.imageBase % target.pageSize != 0)
        return RangeRefusal{rc::OutOfBounds,
                            fmt::format("Image base {:08X}H is not on a {}-byte page boundary.", context.imageBase,
                                        target.pageSize)};
    return std::nullopt;
}

std::optional<RangeRefusal> CheckReadRange(const ProgrammingContext& context, std::uint32_t start,
                                           std::uint32_t count)
{
    // Tested first, so an empty range passes without a memory map, and end - 1 below never falls
    // before start.
    if (count == 0)
        return std::nullopt;
    const ModelMemoryMap* map = FindMemoryMap(context.chipId);
    if (map == nullptr)
        return RangeRefusal{rc::Failed, fmt::format("No memory map for chip ID 0x{:03X}.", context.chipId)};
    const TargetDescriptor& target = context.target;
    struct Region {
        const char* name;
        std::uint64_t base;
        std::uint64_t size;
    };
    // Flash and SRAM take the sizes in the context's target, system memory takes the model's.
    const Region regions[] = {{"the flash", target.flashBase, target.flashSize},
                              {"the SRAM", map->sramBase, target.sramSize},
                              {"system memory", map->systemBase, map->systemSize}};
    const std::uint64_t end = std::uint64_t{start} + count;
    for (const Region& region : regions) {
        // The start address alone picks the region; a range that goes on into a neighbouring
        // region is still refused.
        if (start < region.base || start >= region.base + region.size)
            continue;
        // With a flash of 64 KiB at 08000000H, 256 bytes from 0800FF00H end exactly at the border
        // and pass; 257 are refused.
        if (end <= region.base + region.size)
            return std::nullopt;
        return RangeRefusal{rc::OutOfBounds,
                            fmt::format("Read range {:08X}H-{:08X}H leaves {} {:08X}H-{:08X}H; nothing was read.",
                                        start, end - 1, region.name, region.base, region.base + region.size - 1)};
    }
    return RangeRefusal{rc::OutOfBounds,
                        fmt::format("Read range {:08X}H-{:08X}H starts where this chip has no memory; nothing was "
                                    "read.",
                                    start, end - 1)};
}

std::vector<std::uint16_t> PlanSectors(const ProgrammingContext& context)
{
    const TargetDescriptor& target = context.target;
    std::vector<std::uint16_t> sectors;
    for (const ImageSegment& segment : context.segments.List()) {
        const std::uint32_t first = context.imageBase + segment.offset - target.flashBase;
        // The last byte itself, not one past it: with 4096-byte sectors, a segment of 4096 bytes
        // at 1000H ends at 1FFFH and takes sector 1 only. The length must be at least 1.
        const std::uint32_t last = first + segment.length - 1;
        // Two segments can meet in one sector; comparing with the last entry drops the repeat,
        // which works only while segments come in ascending order.
        for (std::uint32_t sector = first / target.sectorSize; sector <= last / target.sectorSize; ++sector)
            if (sectors.empty() || sectors.back() < sector)
                sectors.push_back(static_cast<std::uint16_t>(sector));
    }
    return sectors;
}

// Runs on the same page that touch after widening become one chunk. With a granule of 8, a run of
// 3 bytes at 0 gives {0, 8}; a run of 2 bytes at 9 widens to 8 through 15 and extends that chunk
// to {0, 16}.
std::vector<PageChunk> PlanPages(const ProgrammingContext& context)
{
    const std::uint32_t pageSize = context.target.pageSize;
    const ModelMemoryMap* map = FindMemoryMap(context.chipId);
    const std::uint32_t granule = map != nullptr ? map->writeGranularity : 4;
    std::vector<PageChunk> chunks;
    for (const ImageSegment& segment : context.segments.List()) {
        const std::uint32_t end = segment.offset + segment.length;
        for (std::uint32_t from = segment.offset; from < end;) {
            const std::uint32_t pageEnd = AlignDown(from, pageSize) + pageSize;
            const std::uint32_t to = std::min(end, pageEnd);
            const std::uint32_t begin = AlignDown(from, granule);
            // Rounds up to a whole granule but stays in the page: a run from 5 to 10 with a
            // granule of 8 becomes 0 to 15.
            const std::uint32_t stop = std::min(pageEnd, AlignDown(to + granule - 1, granule));
            // Two runs that share a granule share one write: a word is programmed once.
            if (!chunks.empty() && AlignDown(chunks.back().index, pageSize) == AlignDown(begin, pageSize) &&
                chunks.back().index + chunks.back().length >= begin)
                chunks.back().length = stop - chunks.back().index;
            else
                chunks.push_back({begin, stop - begin});
            // Moves on by the image's own bytes, not the widened end; a run that crosses a page
            // border continues there as a new chunk.
            from = to;
        }
    }
    return chunks;
}

} // namespace velm
