// SPDX-License-Identifier: Apache-2.0
#include "host/WaitForBus.h"

#include "device/UsbBackend.h"

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace velm {
namespace {

constexpr std::chrono::milliseconds kCheckInterval{250};

// What a change listener posts. Shared with the listener, which the bus may
// still call for a moment after it was removed.
struct Notices {
    std::mutex mutex;
    std::condition_variable changed;
    bool pending = false;
};

// Registers a listener for the life of the wait.
class ListenerScope {
public:
    ListenerScope(UsbBackend& backend, const std::shared_ptr<Notices>& notices) : backend_(backend)
    {
        id_ = backend_.AddChangeListener([notices] {
            {
                std::lock_guard lock(notices->mutex);
                notices->pending = true;
            }
            notices->changed.notify_all();
        });
    }
    ~ListenerScope() { backend_.RemoveChangeListener(id_); }
    ListenerScope(const ListenerScope&) = delete;
    ListenerScope& operator=(const ListenerScope&) = delete;

private:
    UsbBackend& backend_;
    int id_ = 0;
};

} // namespace

bool WaitForBus(UsbBackend& backend, const std::function<bool()>& ready,
                std::optional<std::chrono::milliseconds> timeout, const std::atomic<bool>* stop)
{
    using Clock = std::chrono::steady_clock;
    const bool limited = timeout.has_value();
    const Clock::time_point deadline = limited ? Clock::now() + *timeout : Clock::time_point::max();
    const bool notices = backend.HasChangeNotices();
    const auto posted = std::make_shared<Notices>();
    // Listening before the first check, so that a board arriving in between
    // is not missed.
    std::optional<ListenerScope> listener;
    if (notices)
        listener.emplace(backend, posted);

    if (ready())
        return true;
    for (;;) {
        if (stop != nullptr && stop->load())
            return false;
        auto wake = Clock::now() + kCheckInterval;
        if (limited) {
            if (Clock::now() >= deadline)
                return false;
            wake = std::min(wake, deadline);
        }
        bool changed = false;
        {
            std::unique_lock lock(posted->mutex);
            posted->changed.wait_until(lock, wake, [&] { return posted->pending; });
            changed = posted->pending;
            posted->pending = false;
        }
        if (stop != nullptr && stop->load())
            return false;
        // Without notices every wake is a poll; with them, only a notice is.
        if ((changed || !notices) && ready())
            return true;
    }
}

} // namespace velm
