// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "device/ResultCode.h"

#include <cstdint>
#include <span>
#include <string>

namespace velm {

class Platform;
struct ProgrammingContext;

// Writes the context's option bytes; unless they ask for read protection,
// reconnects after 500 ms, reads them back, logs them and compares the
// configuration words. 0, 53 on a failed read-back or a mismatch, or the
// reconnect's code. The write's own result is only logged: the chip restarts
// on that write.
ResultCode TargetProgramOptionBytes(ProgrammingContext& context, Platform& platform);

// The log entry for option bytes read from a chip: "%02X " per byte, CR LF
// before every 16th byte after the first.
std::string FormatOptionByteDump(std::span<const std::uint8_t> bytes);

} // namespace velm
