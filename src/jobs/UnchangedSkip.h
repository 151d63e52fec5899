// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "device/ResultCode.h"

namespace velm {

class Platform;
struct ProgrammingContext;

// Re-flashing a board that already holds most of the image: reads the chip
// under the image's defined bytes and takes out of context.segments what
// already matches, so that the Download's erase, program and verify leave it
// alone. With a sector erase the unit is a sector: one that matches keeps all
// its bytes, the image's and the others. Without an erase the unit is a
// page. Logs how many sectors already held the image. The caller restores
// the segments after the job.
ResultCode TargetSkipUnchanged(ProgrammingContext& context, Platform& platform);

} // namespace velm
