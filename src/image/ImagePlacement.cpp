// SPDX-License-Identifier: Apache-2.0
#include "image/ImagePlacement.h"

#include <fmt/format.h>

#include <algorithm>

namespace velm {
namespace {

std::uint32_t RegionOf(std::uint32_t address)
{
    return (address & 0x1FFF0000) == 0x1FFF0000 ? (address & 0xFFFF0000) : (address & 0xFF000000);
}

} // namespace

bool ImagePlacement::Place(std::uint32_t address, const std::uint8_t* data, std::uint32_t length, std::uint64_t line,
                           std::string& error, DefinedRuns::Conflict& conflict)
{
    error.clear();
    if (length == 0)
        return true;
    const std::uint64_t last = std::uint64_t{address} + length - 1;
    if (last > 0xFFFFFFFFu) {
        error = fmt::format("Data at 0x{:08X} runs past the end of the 32-bit address space.", address);
        return false;
    }
    const std::uint32_t region = placed_ ? region_ : RegionOf(address);
    // The whole block, not only its start: a block that runs out of a 64 KiB
    // system-memory window would otherwise be accepted whole, while the same
    // bytes cut into records are refused at the first record past the window.
    for (const std::uint32_t at : {address, static_cast<std::uint32_t>(last)}) {
        if (RegionOf(at) != region) {
            error = fmt::format("Data at 0x{:08X} lies outside the region at 0x{:08X} the image is placed in.", at,
                                region);
            return false;
        }
    }
    const std::uint64_t at = address - region;
    if (at + length > buffer_.size()) {
        error = fmt::format("Data at 0x{:08X} lies beyond the 0x{:X}-byte image buffer.", address, buffer_.size());
        return false;
    }
    if (!runs_.Write(static_cast<std::uint32_t>(at), data, length, line, conflict))
        return false;
    if (!placed_) {
        region_ = region;
        lowest_ = address;
        highest_ = static_cast<std::uint32_t>(last);
        placed_ = true;
    }
    lowest_ = std::min(lowest_, address);
    highest_ = std::max(highest_, static_cast<std::uint32_t>(last));
    return true;
}

ImageReadResult ImagePlacement::Result() const
{
    ImageReadResult result;
    result.ok = true;
    if (!placed_)
        return result;
    result.base = region_;
    result.size = highest_ - std::max(region_, lowest_ & 0xFFFF0000) + 1;
    result.segments = runs_.Segments();
    return result;
}

} // namespace velm
