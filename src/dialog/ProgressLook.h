// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "jobs/JobRunner.h"
#include "platform/Platform.h"

namespace velm::dialog {

// The progress bar as every view draws it: a centred caption (never a
// percentage), black over the unfilled part and white over the filled part.
// The unfilled part starts in the running colour; each job sets it to show
// its outcome.
struct ProgressLook {
    static constexpr Rgb kBar{128, 128, 255};
    static constexpr Rgb kBackground = kJobRunningColor;
    static constexpr Rgb kText{0, 0, 0};
    static constexpr Rgb kBarText{255, 255, 255};
};

} // namespace velm::dialog
