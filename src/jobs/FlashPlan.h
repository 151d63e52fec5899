// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "device/ResultCode.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velm {

struct ProgrammingContext;

// What a Download will touch, computed from the image's defined bytes before
// the chip is touched, so that it can be checked and tested as plain data.

// Why the image cannot go to the connected chip: the code and one log line.
struct RangeRefusal {
    ResultCode code;
    std::string line;
};

// Every defined byte must lie in the chip's flash (as lowered at connect);
// SRAM, system memory, the UID and the option bytes are refused (option bytes
// go through their own step). An image with no defined bytes is refused too.
std::optional<RangeRefusal> CheckImageRange(const ProgrammingContext& context);

// An upload's range must lie in one readable region of the connected chip:
// its flash (as lowered at connect), its SRAM or its system memory. Checked
// before the first read, so that a range past the end of flash is refused as
// such and never read until the chip refuses, which looks like read
// protection. A range of 0 bytes passes.
std::optional<RangeRefusal> CheckReadRange(const ProgrammingContext& context, std::uint32_t start,
                                           std::uint32_t count);

// The sectors that hold at least one defined byte, numbered from the flash
// base, ascending. Only meaningful once CheckImageRange passed.
std::vector<std::uint16_t> PlanSectors(const ProgrammingContext& context);

// One write (or read) of the page walk: buffer index and byte count. A chunk
// never leaves its page; it covers one run of defined bytes (or several that
// share a write granule), widened to the write granularity, so bytes outside
// the image are only ever written as 0xFF padding inside a granule that holds
// a defined byte.
struct PageChunk {
    std::uint32_t index;
    std::uint32_t length;
    friend bool operator==(const PageChunk&, const PageChunk&) = default;
};
std::vector<PageChunk> PlanPages(const ProgrammingContext& context);

} // namespace velm
