// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "device/ResultCode.h"

#include <cstdint>
#include <vector>

namespace velm {

class Platform;
struct ProgrammingContext;

// The steps that erase, program and check the flash against the loaded image.
// Each works on the image's defined bytes (context.segments; chip address
// imageBase + buffer index) through context.device, logs one line and returns
// 0 or the failing call's code (2 for a byte that differs). Run
// CheckImageForFlash first: the plans assume every defined byte is in flash.

// Refuses, with one log line, an image that the connected chip cannot take.
ResultCode CheckImageForFlash(ProgrammingContext& context, Platform& platform);

ResultCode TargetEraseFullChip(ProgrammingContext& context, Platform& platform);
// Erases every sector that holds a defined byte, 16 per command.
ResultCode TargetEraseSectors(ProgrammingContext& context, Platform& platform);
// Writes the image page by page; pages whose bytes are all 0xFF are skipped.
ResultCode TargetProgram(ProgrammingContext& context, Platform& platform);
// Reads back the pages that are not all 0xFF and compares their defined bytes.
ResultCode TargetVerify(ProgrammingContext& context, Platform& platform);
// Checks that every page holding image bytes reads all 0xFF.
ResultCode TargetBlankCheck(ProgrammingContext& context, Platform& platform);

// The sector numbers that hold defined bytes, counted from the flash base,
// each as two bytes, high byte first.
std::vector<std::uint8_t> SectorList(const ProgrammingContext& context);

} // namespace velm
