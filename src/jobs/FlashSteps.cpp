// SPDX-License-Identifier: Apache-2.0
#include "jobs/FlashSteps.h"

#include "device/Device.h"
#include "jobs/FlashPlan.h"
#include "platform/Platform.h"
#include "context/ProgrammingContext.h"

#include <fmt/format.h>

#include <algorithm>
#include <string_view>

namespace velm {
namespace {

// Carries out the flash plans on the connected device and reports progress and failures to the
// platform. Erasing packs the planned sectors into a byte list and sends it in batches; program,
// verify and blank check share one page walk and differ in the visitor they pass to it. The
// read-back buffer is indexed like the image buffer, so a chunk's index serves both and the
// comparisons need no address conversion. Each step computes its plan afresh from the context's
// segments, so a change to the segments takes effect at the next step.
constexpr std::uint32_t kSectorsPerErase = 16;

bool AllErased(const std::uint8_t* bytes, std::uint32_t length)
{
    return std::all_of(bytes, bytes + length, [](std::uint8_t b) { return b == 0xFF; });
}

// The page walk of program, verify and blank check: only the pages that hold
// defined bytes. Sets the bar's range to their number, then for each chunk
// sets the position and the caption "<label>: <address>H" and calls
// visit(chunk, address); stops at the first non-zero result.
template <typename Visit>
ResultCode WalkPages(const ProgrammingContext& context, Platform& platform, const std::vector<PageChunk>& chunks,
                     std::string_view label, Visit visit)
{
    platform.SetProgressRange(static_cast<std::uint16_t>(chunks.size()));
    for (std::size_t n = 0; n < chunks.size(); ++n) {
        const std::uint32_t address = context.imageBase + chunks[n].index;
        // Set before the visit, so the bar shows the chunks already finished, and after a failure
        // it still stands at the failing one.
        platform.SetProgressPos(static_cast<int>(n));
        platform.SetProgressCaption(fmt::format("{}: {:08X}H", label, address));
        if (const ResultCode result = visit(chunks[n], address); result != rc::Ok)
            return result;
    }
    return rc::Ok;
}

// Reads one chunk into the read-back buffer; a failure is logged with its address.
ResultCode ReadChunk(const ProgrammingContext& context, Platform& platform, const PageChunk& chunk,
                     std::uint32_t address)
{
    // Lands at the chunk's own index, overwriting only that part of the buffer; the buffer must
    // reach to the widened end of the last chunk.
    const ResultCode read = context.device->ReadMemory(address, context.readBuffer->data() + chunk.index, chunk.length);
    if (read != rc::Ok)
        platform.AppendCauseLog(fmt::format("Read Failed at: {:08X}H.", address));
    return read;
}

void LogMismatch(const ProgrammingContext& context, Platform& platform, std::uint32_t index, std::uint8_t read,
                 std::uint8_t want)
{
    const std::uint64_t address = std::uint64_t{context.imageBase} + index;
    // A mismatch inside a hidden block is reported by the block's name and bounds only; the exact
    // address and the two byte values stay out of the log.
    for (const auto& block : context.hiddenBlocks)
        if (address >= block.address && address < std::uint64_t{block.address} + block.length) {
            platform.AppendCauseLog(fmt::format("Contents mismatch in the block of {} ({:08X}H to {:08X}H) !",
                                                block.name, block.address, std::uint64_t{block.address} + block.length - 1));
            // Ends here so that the general line below, which shows the values, is not logged as
            // well.
            return;
        }
    platform.AppendCauseLog(fmt::format("Contents mismatch at: {:08X}H (Flash={:02X}H Requitred={:02X}H) !",
                                        context.imageBase + index, read, want));
}

// The first defined byte of the chunk that differs from the image; logs it and gives 2.
// Padding bytes around the image's own are not the image's to check.
ResultCode CompareWithImage(const ProgrammingContext& context, Platform& platform, const PageChunk& chunk)
{
    const std::uint8_t* read = context.readBuffer->data();
    const std::uint8_t* image = context.imageBuffer->data();
    for (std::uint32_t i = chunk.index; i < chunk.index + chunk.length; ++i) {
        // Segments are looked up only for bytes that differ. If a chunk covers 0 to 15 and the
        // image defines 5 to 10, a difference at 2 is passed over and one at 6 fails.
        if (read[i] != image[i] && context.segments.Defined(i)) {
            LogMismatch(context, platform, i, read[i], image[i]);
            return rc::Mismatch;
        }
    }
    return rc::Ok;
}

ResultCode CompareBlank(const ProgrammingContext& context, Platform& platform, const PageChunk& chunk)
{
    const std::uint8_t* read = context.readBuffer->data();
    for (std::uint32_t i = chunk.index; i < chunk.index + chunk.length; ++i) {
        // Unlike CompareWithImage this does not ask whether the byte is defined, so padding in the
        // chunk must be blank too.
        if (read[i] != 0xFF) {
            LogMismatch(context, platform, i, read[i], 0xFF);
            return rc::Mismatch;
        }
    }
    return rc::Ok;
}

} // namespace

std::vector<std::uint8_t> SectorList(const ProgrammingContext& context)
{
    std::vector<std::uint8_t> list;
    for (const std::uint16_t sector : PlanSectors(context)) {
        // Sector 258 becomes the bytes 01 02; TargetEraseSectors puts them together again the same
        // way for its failure line.
        list.push_back(static_cast<std::uint8_t>(sector >> 8));
        list.push_back(static_cast<std::uint8_t>(sector));
    }
    return list;
}

ResultCode CheckImageForFlash(ProgrammingContext& context, Platform& platform)
{
    // The refusal carries both the line and the code, so the two always belong together.
    if (const auto refusal = CheckImageRange(context)) {
        platform.AppendCauseLog(refusal->line);
        return refusal->code;
    }
    return rc::Ok;
}

ResultCode TargetEraseFullChip(ProgrammingContext& context, Platform& platform)
{
    platform.SetProgressCaption("Erasing...");
    const ResultCode result = context.device->EraseChip();
    if (result == rc::Ok)
        platform.AppendLog("EraseChip Done.");
    else
        platform.AppendCauseLog("EraseChip Fail.");
    // Reached on success and failure alike, so the caption does not stay at "Erasing...".
    platform.SetProgressCaption("");
    return result;
}

ResultCode TargetEraseSectors(ProgrammingContext& context, Platform& platform)
{
    const std::vector<std::uint8_t> list = SectorList(context);
    // Two bytes stand for one sector, hence the half here and the factor 2 in the offsets below.
    const auto n = static_cast<std::uint32_t>(list.size() / 2);
    platform.SetProgressCaption("Erasing...");
    // With 40 sectors the batches are 16, 16 and 8; an empty list sends no command and still
    // counts as done.
    for (std::uint32_t k = 0; k * kSectorsPerErase < n; ++k) {
        const std::uint32_t first = k * kSectorsPerErase;
        const std::uint32_t count = std::min(kSectorsPerErase, n - first);
        const ResultCode result = context.device->EraseSector(list.data() + 2 * first, count);
        if (result != rc::Ok) {
            // The chip address of the batch's first sector.
            const std::uint32_t sector = static_cast<std::uint32_t>(list[2 * first] << 8 | list[2 * first + 1]);
            // One result covers the whole batch, so the address tells where the batch begins, not
            // which of its sectors failed.
            platform.AppendCauseLog(fmt::format("EraseSector Fail at: {:08X}H.",
                                           context.target.flashBase + sector * context.target.sectorSize));
            platform.SetProgressCaption("");
            return result;
        }
    }
    platform.AppendLog("EraseSector Done.");
    platform.SetProgressCaption("");
    return rc::Ok;
}

ResultCode TargetProgram(ProgrammingContext& context, Platform& platform)
{
    const std::vector<PageChunk> chunks = PlanPages(context);
    const ResultCode result = WalkPages(context, platform, chunks, "Program", [&](const PageChunk& chunk, auto address) {
        const std::uint8_t* bytes = context.imageBuffer->data() + chunk.index;
        // The skip counts on the flash being erased already: a skipped chunk keeps whatever the
        // chip holds there.
        if (AllErased(bytes, chunk.length))
            return rc::Ok;
        const ResultCode written = context.device->WriteMemory(address, bytes, chunk.length);
        if (written != rc::Ok)
            platform.AppendCauseLog(fmt::format("Programming Failed at: {:08X}H.", address));
        return written;
    });
    if (result != rc::Ok)
        return result;
    // The walk leaves the bar at the index of the last chunk, 9 of 10, so this fills it.
    platform.SetProgressPos(static_cast<int>(chunks.size()));
    platform.AppendLog("Programming Done.");
    return rc::Ok;
}

ResultCode TargetVerify(ProgrammingContext& context, Platform& platform)
{
    const std::vector<PageChunk> chunks = PlanPages(context);
    const ResultCode result = WalkPages(context, platform, chunks, "Verify", [&](const PageChunk& chunk, auto address) {
        // The same test as in TargetProgram, so chunks that were not written are not read either,
        // and "Verify OK." says nothing about them.
        if (AllErased(context.imageBuffer->data() + chunk.index, chunk.length))
            return rc::Ok;
        const ResultCode read = ReadChunk(context, platform, chunk, address);
        // A failed read returns at once, because the buffer may then still hold bytes from an
        // earlier read.
        return read != rc::Ok ? read : CompareWithImage(context, platform, chunk);
    });
    if (result != rc::Ok)
        return result;
    platform.SetProgressPos(static_cast<int>(chunks.size()));
    platform.AppendLog("Verify OK.");
    return rc::Ok;
}

ResultCode TargetBlankCheck(ProgrammingContext& context, Platform& platform)
{
    // Every chunk is read, whatever the image holds there; the bar is not moved to the end.
    const std::vector<PageChunk> chunks = PlanPages(context);
    // The visitor leaves out the AllErased test of the other two walks: what counts here is the
    // chip's content, not the image's.
    const ResultCode result =
        WalkPages(context, platform, chunks, "BlankCheck", [&](const PageChunk& chunk, auto address) {
            const ResultCode read = ReadChunk(context, platform, chunk, address);
            return read != rc::Ok ? read : CompareBlank(context, platform, chunk);
        });
    if (result != rc::Ok)
        return result;
    platform.AppendLog("BlankCheck OK.");
    return rc::Ok;
}

} // namespace velm
