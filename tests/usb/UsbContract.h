// SPDX-License-Identifier: Apache-2.0
// What every backend's tests share: the boot ROM's ids and endpoints, and
// small helpers that need nothing but the UsbBackend interface (so that the
// web build uses them too).
#pragma once

#include "device/UsbBackend.h"
#include "platform/Platform.h"
#include "support/RecordingPlatform.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace velm::usbtest {

inline constexpr std::uint16_t kVendor = 0xFFFF;
inline constexpr std::uint16_t kVelmA100 = 0x0448;
inline constexpr std::uint16_t kVelmB200 = 0x0413;
inline constexpr std::uint8_t kOut = 0x02;
inline constexpr std::uint8_t kIn = 0x81;
inline constexpr int kPacket = 64;

// The devices `backend` lists.
inline UsbDeviceList ListOf(UsbBackend& backend)
{
    UsbDeviceList list;
    EXPECT_TRUE(backend.GetDeviceList(list));
    return list;
}

// Opens the one device `backend` lists; claims interface 0 unless told not to.
inline std::unique_ptr<UsbHandle> OpenOnlyOf(UsbBackend& backend, bool claim = true)
{
    const UsbDeviceList list = ListOf(backend);
    EXPECT_EQ(list.size(), 1u);
    if (list.size() != 1)
        return nullptr;
    auto handle = backend.Open(*list[0]);
    EXPECT_NE(handle, nullptr);
    if (handle && claim) {
        EXPECT_EQ(handle->ClaimInterface(0), 0);
    }
    return handle;
}

// Counts change notices and lets a test wait for the next one.
class NoticeCounter {
public:
    std::function<void()> Listener()
    {
        return [this] {
            std::lock_guard lock(mutex_);
            ++count_;
            changed_.notify_all();
        };
    }

    // True once at least `count` notices came; gives up after a generous
    // bound so that a missing notice fails instead of hanging.
    bool WaitFor(int count)
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return count_ >= count; });
    }

    int Count()
    {
        std::lock_guard lock(mutex_);
        return count_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int count_ = 0;
};

// The host's side of the dialog: answers No, never sleeps, keeps what it saw.
using QuietPlatform = test::RecordingPlatform;

} // namespace velm::usbtest
