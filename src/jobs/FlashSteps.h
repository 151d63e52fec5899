#pragma once

#include "device/ResultCode.h"

#include <cstdint>
#include <vector>

namespace velm {

class Platform;
struct ProgrammingContext;

// The steps that erase, program and check the flash against the loaded image.
// Each works on the image range of the context (imageSize bytes of the image
// buffer from imageOffset, chip address imageBase + index) through
// context.device, logs one line and returns 0 or the failing call's code
// (2 for a byte that differs).

ResultCode TargetEraseFullChip(ProgrammingContext& context, Platform& platform);
// Erases every sector that the image range touches, 16 per command.
ResultCode TargetEraseSectors(ProgrammingContext& context, Platform& platform);
// Writes the image page by page; all-0xFF pages are skipped.
ResultCode TargetProgram(ProgrammingContext& context, Platform& platform);
// Reads back and compares the pages that are not all 0xFF.
ResultCode TargetVerify(ProgrammingContext& context, Platform& platform);
// Checks that every page of the image range reads all 0xFF.
ResultCode TargetBlankCheck(ProgrammingContext& context, Platform& platform);

// The sector numbers of the image range, counted from imageBase, each as two
// bytes, high byte first.
std::vector<std::uint8_t> SectorList(const ProgrammingContext& context);

} // namespace velm
