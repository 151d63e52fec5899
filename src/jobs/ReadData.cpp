// SPDX-License-Identifier: Apache-2.0
#include "jobs/ReadData.h"

#include "device/Device.h"
#include "platform/Platform.h"
#include "image/ImageWriter.h"
#include "context/ProgrammingContext.h"
#include "jobs/FlashPlan.h"

#include <fmt/format.h>

#include <span>

namespace velm {

// Copies a stretch of the chip's flash into the context's read-back buffer, then hands those bytes
// to ImageWriter to be saved. The proposed range comes from the target and may be changed by the
// dialog, so it is checked twice before the device is touched: against the buffer's size, then by
// CheckReadRange. The first failed read ends the job with the device's own code, and the save is
// reached only after every read succeeded.
ResultCode TargetReadData(ProgrammingContext& context, Platform& platform)
{
    std::uint32_t start = context.target.flashBase;
    std::uint32_t count = context.target.flashSize;
    // Cancel keeps the proposal: the whole flash is read.
    platform.AskAddressAndSize(start, count);

    if (count > kImageBufferSize) {
        platform.AppendCauseLog(fmt::format("Read range of 0x{:X} bytes at {:08X}H is larger than the 0x{:X}-byte read "
                                       "buffer; nothing was read.",
                                       count, start, kImageBufferSize));
        return rc::OutOfBounds;
    }
    if (const auto refusal = CheckReadRange(context, start, count)) {
        platform.AppendCauseLog(refusal->line);
        return refusal->code;
    }

    const std::uint32_t pageSize = context.target.pageSize;
    std::uint8_t* buffer = context.readBuffer->data();
    platform.SetProgressRange(static_cast<std::uint16_t>(count / pageSize));
    std::uint32_t i = 0;
    // Runs over whole pages: with a page of 0x100 bytes, a count of 0x250 gives two turns and
    // leaves i at 0x200 for the rest below.
    for (; i / pageSize < count / pageSize; i += pageSize) {
        platform.SetProgressPos(static_cast<int>(i / pageSize));
        platform.SetProgressCaption(fmt::format("Read: {:08X}H", start + i));
        if (const ResultCode read = context.device->ReadMemory(start + i, buffer + i, pageSize); read != rc::Ok) {
            platform.AppendCauseLog(fmt::format("Read Failed at: {:08X}H.", start + i));
            return read;
        }
    }
    // The rest is read at its exact length, 0x50 bytes in that example; a full page could run past
    // the range and the buffer.
    if (count % pageSize != 0) {
        if (const ResultCode read = context.device->ReadMemory(start + i, buffer + i, count % pageSize);
            read != rc::Ok) {
            platform.AppendCauseLog(fmt::format("Read Failed at: {:08X}H.", start + i));
            return read;
        }
    }
    platform.AppendLog("Read Done.");

    ImageWriter writer;
    if (!writer.SaveImageAs(platform, std::span<const std::uint8_t>(buffer, count), start, count) &&
        !writer.Error().empty()) {
        // The reads worked but the file did not come out: the user must not
        // take this for a saved upload.
        platform.AppendCauseLog(writer.Error());
        return rc::Failed;
    }
    return rc::Ok;
}

} // namespace velm
