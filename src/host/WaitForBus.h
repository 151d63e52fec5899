// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>

namespace velm {

class UsbBackend;

// Waits until `ready()` holds: true as soon as it does (at once when it holds
// already). `ready` is called on the calling thread only, first right away
// and then after every change notice of the bus; on a bus without notices
// (HasChangeNotices() false) every 250 ms instead. False when `timeout`
// passes first (none: no limit) or when `*stop` turns true (looked at least
// every 250 ms; null: never). The thread sleeps between checks.
bool WaitForBus(UsbBackend& backend, const std::function<bool()>& ready,
                std::optional<std::chrono::milliseconds> timeout, const std::atomic<bool>* stop);

} // namespace velm
