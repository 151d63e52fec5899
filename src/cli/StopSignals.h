#pragma once

#include <atomic>

namespace velm::cli {

// Ctrl-C and SIGTERM during a job: the first sets the stop flag, which the
// job polls before every device command, so the boot ROM is never left in the
// middle of one; a second ends the process at once with status 130.
class StopSignals {
public:
    static void Install();
    static const std::atomic<bool>& Flag();
};

} // namespace velm::cli
