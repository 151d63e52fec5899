// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "device/UsbBackend.h"

#include <string_view>

namespace velm {

// A device's state in one or two words, as `velm list` shows it: "ready",
// "no permission", "busy", "no driver", "gone", "cannot open".
std::string_view UsbOpenStateName(UsbOpenError cause);

// What the user can do about it, in one sentence; empty for None and Other.
std::string_view UsbOpenFix(UsbOpenError cause);

// The log line that follows "Open USB failed." in a job's log: the cause and
// its fix. Empty for None and Other, where there is nothing more to say.
std::string_view UsbOpenCauseLine(UsbOpenError cause);

} // namespace velm
