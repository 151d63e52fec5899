// SPDX-License-Identifier: Apache-2.0
#include "support/Watchdog.h"

#include <cstdio>
#include <cstdlib>

namespace velm::uitest {

Watchdog::Watchdog(std::chrono::milliseconds limit, std::string what)
{
    thread_ = std::thread([this, limit, what = std::move(what)] {
        std::unique_lock lock(mutex_);
        // This returns the value of done_, so a spurious wake-up neither disarms nor fires, and a
        // destructor that set it before the wait began is still noticed.
        if (disarmed_.wait_for(lock, limit, [this] { return done_; }))
            return;
        std::fprintf(stderr, "Watchdog: %s still blocked after %lld ms\n", what.c_str(),
                     static_cast<long long>(limit.count()));
        std::fflush(stderr);
        std::abort();
    });
}

Watchdog::~Watchdog()
{
    {
        std::lock_guard lock(mutex_);
        done_ = true;
    }
    disarmed_.notify_one();
    // The thread uses the mutex and the condition, so it must end before they are destroyed.
    thread_.join();
}

} // namespace velm::uitest
