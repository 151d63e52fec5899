#include "jobs/FlashSteps.h"

#include "device/KovaDevice.h"
#include "platform/Platform.h"
#include "target/ProgrammingContext.h"

#include <fmt/format.h>

#include <algorithm>
#include <string_view>

namespace velm {
namespace {

constexpr std::uint32_t kSectorsPerErase = 16;

bool AllErased(const std::uint8_t* page, std::uint32_t length)
{
    return std::all_of(page, page + length, [](std::uint8_t b) { return b == 0xFF; });
}

// The bar counts the image's pages from 0, wherever the image starts.
std::uint16_t PageCount(const ProgrammingContext& context)
{
    return static_cast<std::uint16_t>(context.imageSize / context.target.pageSize);
}

// The page walk of program, verify and blank check: sets the bar's range to
// the image's pages, then for every page p of the image range (a buffer
// index) sets the position and the caption "<label>: <address>H" and calls
// visit(p, length, address); stops at the first non-zero result. Pages are
// counted from imageOffset, which need not be page-aligned, so the last page
// is cut at the buffer's end instead of running past it.
template <typename Visit>
ResultCode WalkPages(const ProgrammingContext& context, Platform& platform, std::string_view label, Visit visit)
{
    const std::uint32_t pageSize = context.target.pageSize;
    platform.SetProgressRange(PageCount(context));
    for (std::uint32_t p = context.imageOffset; p - context.imageOffset < context.imageSize && p < kImageBufferSize;
         p += pageSize) {
        const std::uint32_t address = context.imageBase + p;
        platform.SetProgressPos(static_cast<int>((p - context.imageOffset) / pageSize));
        platform.SetProgressCaption(fmt::format("{}: {:08X}H", label, address));
        const auto length = static_cast<std::uint32_t>(std::min<std::size_t>(pageSize, kImageBufferSize - p));
        if (const ResultCode result = visit(p, length, address); result != rc::Ok)
            return result;
    }
    return rc::Ok;
}

// Reads one page into the read-back buffer; a failure is logged with its address.
ResultCode ReadPage(const ProgrammingContext& context, Platform& platform, std::uint32_t p, std::uint32_t length,
                    std::uint32_t address)
{
    const ResultCode read = context.device->ReadMemory(address, context.readBuffer->data() + p, length);
    if (read != rc::Ok)
        platform.AppendLog(fmt::format("Read Failed at: {:08X}H.", address));
    return read;
}

// The first byte of the page that differs from `expected` (or from 0xFF when
// expected is null); logs it and gives 2.
ResultCode ComparePage(const ProgrammingContext& context, Platform& platform, std::uint32_t p, std::uint32_t length,
                       const std::uint8_t* expected)
{
    const std::uint8_t* read = context.readBuffer->data() + p;
    for (std::uint32_t j = 0; j < length; ++j) {
        const std::uint8_t want = expected ? expected[j] : 0xFF;
        if (read[j] != want) {
            platform.AppendLog(fmt::format("Contents mismatch at: {:08X}H (Flash={:02X}H Requitred={:02X}H) !",
                                           context.imageBase + p + j, read[j], want));
            return rc::Mismatch;
        }
    }
    return rc::Ok;
}

} // namespace

std::vector<std::uint8_t> SectorList(const ProgrammingContext& context)
{
    std::vector<std::uint8_t> list;
    if (context.imageSize == 0)
        return list;
    // Every sector the range touches, the last one too when the image does not
    // start on a sector boundary.
    const std::uint32_t sectorSize = context.target.sectorSize;
    const std::uint32_t first = context.imageOffset / sectorSize;
    const std::uint32_t last = (context.imageOffset + context.imageSize - 1) / sectorSize;
    list.reserve(2 * (last - first + 1));
    for (std::uint32_t sector = first; sector <= last; ++sector) {
        list.push_back(static_cast<std::uint8_t>(sector >> 8));
        list.push_back(static_cast<std::uint8_t>(sector));
    }
    return list;
}

ResultCode TargetEraseFullChip(ProgrammingContext& context, Platform& platform)
{
    platform.SetProgressCaption("Erasing...");
    const ResultCode result = context.device->EraseChip();
    platform.AppendLog(result == rc::Ok ? "EraseChip Done." : "EraseChip Fail.");
    platform.SetProgressCaption("");
    return result;
}

ResultCode TargetEraseSectors(ProgrammingContext& context, Platform& platform)
{
    const std::vector<std::uint8_t> list = SectorList(context);
    const auto n = static_cast<std::uint32_t>(list.size() / 2);
    platform.SetProgressCaption("Erasing...");
    for (std::uint32_t k = 0; k * kSectorsPerErase < n; ++k) {
        const std::uint32_t count = std::min(kSectorsPerErase, n - k * kSectorsPerErase);
        const ResultCode result = context.device->EraseSector(list.data() + 2 * k * kSectorsPerErase, count);
        if (result != rc::Ok) {
            platform.AppendLog(
                fmt::format("EraseSector Fail at: {:08X}H.", k * kSectorsPerErase * context.target.sectorSize));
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
    const ResultCode result = WalkPages(context, platform, "Program", [&](auto p, auto length, auto address) {
        const std::uint8_t* page = context.imageBuffer->data() + p;
        if (AllErased(page, length))
            return rc::Ok;
        const ResultCode written = context.device->WriteMemory(address, page, length);
        if (written != rc::Ok)
            platform.AppendLog(fmt::format("Programming Failed at: {:08X}H.", address));
        return written;
    });
    if (result != rc::Ok)
        return result;
    platform.SetProgressPos(PageCount(context));
    platform.AppendLog("Programming Done.");
    return rc::Ok;
}

ResultCode TargetVerify(ProgrammingContext& context, Platform& platform)
{
    const ResultCode result = WalkPages(context, platform, "Verify", [&](auto p, auto length, auto address) {
        const std::uint8_t* page = context.imageBuffer->data() + p;
        if (AllErased(page, length))
            return rc::Ok;
        const ResultCode read = ReadPage(context, platform, p, length, address);
        return read != rc::Ok ? read : ComparePage(context, platform, p, length, page);
    });
    if (result != rc::Ok)
        return result;
    platform.SetProgressPos(PageCount(context));
    platform.AppendLog("Verify OK.");
    return rc::Ok;
}

ResultCode TargetBlankCheck(ProgrammingContext& context, Platform& platform)
{
    // Every page is read, whatever the image holds there; the bar is not moved to the end.
    const ResultCode result = WalkPages(context, platform, "BlankCheck", [&](auto p, auto length, auto address) {
        const ResultCode read = ReadPage(context, platform, p, length, address);
        return read != rc::Ok ? read : ComparePage(context, platform, p, length, nullptr);
    });
    if (result != rc::Ok)
        return result;
    platform.AppendLog("BlankCheck OK.");
    return rc::Ok;
}

} // namespace velm
