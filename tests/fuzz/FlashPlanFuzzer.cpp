// SPDX-License-Identifier: Apache-2.0
// Fuzzes the Download's range planning: whatever segments an image holds and
// whatever flash size a chip reports, nothing outside the chip's flash is
// planned, every erased sector holds a defined byte, and every written byte
// is a defined byte or 0xFF padding within the write granule of one.
#include "jobs/FlashPlan.h"
#include "chip/MemoryMap.h"
#include "context/ProgrammingContext.h"

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

struct Reader {
    const std::uint8_t* data;
    std::size_t size;
    std::uint32_t Take(int bytes)
    {
        std::uint32_t value = 0;
        for (int i = 0; i < bytes; ++i) {
            value = value << 8 | (size > 0 ? *data : 0);
            if (size > 0) {
                ++data;
                --size;
            }
        }
        return value;
    }
};

void Require(bool condition)
{
    if (!condition)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace velm;
    static ProgrammingContext context; // the buffers are big; make them once
    Reader in{data, size};
    const ModelMemoryMap& map = kMemoryMaps[in.Take(1) % kMemoryMaps.size()];
    context.SelectTargetProfile(map.chipId);
    context.target = map.target;
    // The chip may report less flash than the model has, in whole sectors.
    context.target.flashSize = std::min<std::uint32_t>(map.target.flashSize, (in.Take(1) + 1) * map.target.sectorSize);
    static const std::uint32_t kBases[] = {0x08000000, 0x07FFF000, 0x08000100, 0x20000000, 0x1FFF0000, 0x08010000, 0};
    context.imageBase = kBases[in.Take(1) % std::size(kBases)];
    context.segments.Clear();
    const std::uint32_t count = in.Take(1) % 8;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint32_t offset = in.Take(3) % kImageBufferSize;
        const std::uint32_t length = in.Take(2) % (kImageBufferSize - offset) + 1;
        context.segments.Add(offset, length);
    }

    const auto refusal = CheckImageRange(context);
    const std::uint64_t flashBase = context.target.flashBase;
    const std::uint64_t flashEnd = flashBase + context.target.flashSize;
    bool fits = !context.segments.Empty() && context.imageBase % context.target.pageSize == 0;
    for (const ImageSegment& s : context.segments.List())
        fits = fits && context.imageBase + s.offset >= flashBase && context.imageBase + s.End() <= flashEnd;
    Require(fits == !refusal.has_value());
    if (refusal)
        return 0;

    const std::uint32_t sectorSize = context.target.sectorSize;
    const auto sectors = PlanSectors(context);
    for (std::size_t i = 0; i < sectors.size(); ++i) {
        Require(i == 0 || sectors[i - 1] < sectors[i]);
        const std::uint64_t start = flashBase + std::uint64_t{sectors[i]} * sectorSize;
        Require(start + sectorSize <= flashEnd);
        // The sector may begin below the buffer's first address: compare in chip addresses.
        bool holdsData = false;
        for (const ImageSegment& seg : context.segments.List())
            holdsData = holdsData || (context.imageBase + seg.End() > start && context.imageBase + seg.offset < start + sectorSize);
        Require(holdsData);
    }

    const std::uint32_t pageSize = context.target.pageSize;
    const std::uint32_t granule = map.writeGranularity;
    const auto chunks = PlanPages(context);
    std::uint64_t covered = 0;
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        const PageChunk& c = chunks[i];
        Require(c.length > 0 && c.index % granule == 0 && c.length % granule == 0);
        Require(c.index / pageSize == (c.index + c.length - 1) / pageSize);
        Require(i == 0 || chunks[i - 1].index + chunks[i - 1].length <= c.index);
        Require(context.imageBase + c.index >= flashBase && context.imageBase + c.index + c.length <= flashEnd);
        // Its sector is one that is erased.
        const auto sector = static_cast<std::uint16_t>((context.imageBase + c.index - flashBase) / sectorSize);
        Require(std::binary_search(sectors.begin(), sectors.end(), sector));
        for (std::uint32_t g = c.index; g < c.index + c.length; g += granule)
            Require(context.segments.Touches(g, granule));
        for (const ImageSegment& s : context.segments.List()) {
            const std::uint64_t b = std::max<std::uint64_t>(s.offset, c.index);
            const std::uint64_t e = std::min<std::uint64_t>(s.End(), c.index + c.length);
            if (b < e)
                covered += e - b;
        }
    }
    Require(covered == context.segments.DefinedBytes());
    return 0;
}
