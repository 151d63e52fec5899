// SPDX-License-Identifier: Apache-2.0
// Waiting for the bus: woken by its change notices, polling where it has none,
// and ending on a timeout or the stop flag.
#include "host/WaitForBus.h"
#include "sim/SimBus.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace velm::test {
namespace {

using namespace std::chrono_literals;

// A virtual bus whose listeners are never called, as on a platform without
// hot-plug; it counts how often it was listed.
class QuietBus : public UsbBackend {
public:
    bool GetDeviceList(UsbDeviceList& out) override
    {
        ++lists;
        return inner.GetDeviceList(out);
    }
    int AddChangeListener(std::function<void()>) override
    {
        ++listeners;
        return 1;
    }
    void RemoveChangeListener(int) override {}
    bool HasChangeNotices() const override { return false; }

    sim::SimBus inner;
    std::atomic<int> lists{0};
    int listeners = 0;

protected:
    std::unique_ptr<UsbHandle> OpenDevice(const UsbDeviceRef& device, UsbOpenError& cause) override
    {
        return inner.Open(device, &cause);
    }
};

bool HasBoard(UsbBackend& bus)
{
    UsbDeviceList list;
    return bus.GetDeviceList(list) && !list.empty();
}

TEST(WaitForBusTest, ReadyAtOnceNeedsNoWait)
{
    sim::SimBus bus;
    bus.Attach(0x448);
    int checks = 0;
    EXPECT_TRUE(WaitForBus(bus, [&] { ++checks; return HasBoard(bus); }, 0ms, nullptr));
    EXPECT_EQ(checks, 1);
}

TEST(WaitForBusTest, BoardAttachedLaterFromAnotherThreadEndsTheWait)
{
    sim::SimBus bus;
    std::atomic<int> checks{0};
    std::atomic<bool> attached{false};
    std::thread plugger([&] {
        std::this_thread::sleep_for(50ms);
        bus.Attach(0x413);
        attached = true;
    });
    // No limit: only the board's arrival can end it.
    const bool ready = WaitForBus(bus, [&] { ++checks; return HasBoard(bus); }, std::nullopt, nullptr);
    plugger.join();
    EXPECT_TRUE(ready);
    EXPECT_TRUE(attached.load());
    // Checked at the start and after the notice, not in a loop.
    EXPECT_LE(checks.load(), 3);
}

TEST(WaitForBusTest, TimeoutAndStopFlagEndTheWaitUnready)
{
    sim::SimBus bus;
    int checks = 0;
    EXPECT_FALSE(WaitForBus(bus, [&] { ++checks; return HasBoard(bus); }, 300ms, nullptr));
    EXPECT_EQ(checks, 1) << "nothing changed on a bus with notices: no reason to look again";

    std::atomic<bool> stop{false};
    std::thread stopper([&] {
        std::this_thread::sleep_for(50ms);
        stop = true;
    });
    EXPECT_FALSE(WaitForBus(bus, [&] { return HasBoard(bus); }, std::nullopt, &stop));
    stopper.join();

    stop = true; // set before the wait: it ends before any wait
    EXPECT_FALSE(WaitForBus(bus, [&] { return false; }, std::nullopt, &stop));
}

TEST(WaitForBusTest, BusWithoutNoticesIsPolled)
{
    QuietBus bus;
    std::thread plugger([&] {
        std::this_thread::sleep_for(100ms);
        bus.inner.Attach(0x448);
    });
    EXPECT_TRUE(WaitForBus(bus, [&] { return HasBoard(bus); }, std::nullopt, nullptr));
    plugger.join();
    EXPECT_EQ(bus.listeners, 0) << "no listener on a bus that never calls one";
    EXPECT_GE(bus.lists.load(), 2) << "looked again after the board came";

    QuietBus empty;
    EXPECT_FALSE(WaitForBus(empty, [&] { return HasBoard(empty); }, 600ms, nullptr));
    // Polled every 250 ms, not in a busy loop: a handful of looks in 600 ms.
    EXPECT_GE(empty.lists.load(), 2);
    EXPECT_LE(empty.lists.load(), 5);
}

} // namespace
} // namespace velm::test
