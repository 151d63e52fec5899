// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "device/ResultCode.h"

namespace velm {

class Platform;
struct ProgrammingContext;

// Logs the chip's option bytes, memory sizes and unique ID, keeps the ID in
// context.uniqueId, and lowers the profile's flashSize and sramSize to what
// the chip reports. 0, or 53/52/51
// when the option bytes, the size word or the UID cannot be read.
ResultCode ReadDeviceInfo(ProgrammingContext& context, Platform& platform);

// Starts the application at the image's first address.
ResultCode TargetRunApp(ProgrammingContext& context, Platform& platform);

} // namespace velm
