// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "device/ResultCode.h"

#include <cstdint>

namespace velm {

class Platform;
struct ProgrammingContext;

// Upload: asks for the range (proposing the whole flash; Cancel keeps the
// proposal), reads it page by page into the read-back buffer and offers to
// save it as BIN or HEX. A range larger than the buffer is refused before any
// read (31); a file that cannot be written fails the job (1); Cancel in the
// save dialog is no failure.
ResultCode TargetReadData(ProgrammingContext& context, Platform& platform);

} // namespace velm
