// SPDX-License-Identifier: Apache-2.0
// Where each virtual board sits and why one cannot be opened: port paths,
// open causes and the probe that `velm list` shows.
#include "device/ProbeDevice.h"
#include "sim/SimBus.h"
#include "chip/DeviceListing.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace velm::test {
namespace {

using sim::SimBus;
using sim::VirtualChip;

// Asks the bus for a new list on each call, so the result follows boards plugged and unplugged in
// between, in the order the bus lists them.
std::vector<std::string> Ports(SimBus& bus)
{
    UsbDeviceList list;
    EXPECT_TRUE(bus.GetDeviceList(list));
    std::vector<std::string> ports;
    for (const auto& device : list)
        ports.push_back(device->PortPath());
    return ports;
}

TEST(SimPortPathTest, NumberedByBusPositionUnlessSetAndKeptAcrossReplug)
{
    SimBus bus;
    auto first = bus.Attach(0x448);
    auto second = bus.Attach(0x413);
    auto third = bus.Attach(0x448);
    EXPECT_EQ(Ports(bus), (std::vector<std::string>{"1-1", "1-2", "1-3"}));

    second->SetPortPath("3-4.2");
    EXPECT_EQ(Ports(bus), (std::vector<std::string>{"1-1", "3-4.2", "1-3"}));

    // A board pulled from its socket and put back comes back where it was;
    // the others keep theirs meanwhile.
    bus.Unplug(*second);
    // The boards leave and return second before first, so the last check also shows that list
    // order follows the original position and not the order of plugging.
    bus.Unplug(*first);
    // The third board is now alone in the list yet still reads 1-3: its number is not counted anew
    // from the boards present.
    EXPECT_EQ(Ports(bus), (std::vector<std::string>{"1-3"}));
    bus.Plug(*second);
    bus.Plug(*first);
    EXPECT_EQ(Ports(bus), (std::vector<std::string>{"1-1", "3-4.2", "1-3"}));
}

TEST(SimPortPathTest, DeviceEntriesCarryThePortOfTheirDevice)
{
    SimBus bus;
    bus.Attach(0x413);
    // The models are mixed on purpose. The 0x448 boards sit at positions 2 and 3 and become USB0
    // and USB1 of their model; the 0x413 board at position 1 comes last and starts again at USB0.
    // The third board's port is still 1-3, because the default counts bus positions, not boards of
    // one model.
    bus.Attach(0x448)->SetPortPath("2-7");
    bus.Attach(0x448);
    const auto entries = ListDeviceEntries(bus);
    ASSERT_EQ(entries.size(), 3u);
    // Model by model (VelmA100 first), each model's devices in bus order.
    EXPECT_EQ(entries[0].text, "VelmA100 - ARM Device in DFU Mode(USB0)");
    EXPECT_EQ(entries[0].port, "2-7");
    EXPECT_EQ(entries[1].text, "VelmA100 - ARM Device in DFU Mode(USB1)");
    EXPECT_EQ(entries[1].port, "1-3");
    EXPECT_EQ(entries[2].text, "VelmB200 - ARM Device in DFU Mode(USB0)");
    EXPECT_EQ(entries[2].port, "1-1");
    for (const auto& entry : entries) {
        ASSERT_NE(entry.device, nullptr);
        EXPECT_EQ(entry.device->PortPath(), entry.port);
        EXPECT_EQ(entry.device->ProductId(), entry.chipId);
    }
}

// One state of a board and the answers expected from Open and from ProbeDevice. They differ when
// another program holds the board: Open still gives a handle, and only the probe reports Busy.
struct CauseCase {
    const char* name;
    std::function<void(SimBus&, VirtualChip&)> arm; // after the device was listed
    bool opens;                // Open gives a handle
    UsbOpenError openCause;    // what Open says
    UsbOpenError probed;       // what ProbeDevice says
};

TEST(SimOpenCauseTest, OpenAndProbeNameTheCause)
{
    const CauseCase cases[] = {
        {"ready", [](SimBus&, VirtualChip&) {}, true, UsbOpenError::None, UsbOpenError::None},
        {"no permission", [](SimBus&, VirtualChip& c) { c.SetOpenRefusal(UsbOpenError::NoPermission); }, false,
         UsbOpenError::NoPermission, UsbOpenError::NoPermission},
        {"no driver", [](SimBus&, VirtualChip& c) { c.SetOpenRefusal(UsbOpenError::NoDriver); }, false,
         UsbOpenError::NoDriver, UsbOpenError::NoDriver},
        {"held by another program", [](SimBus&, VirtualChip& c) { c.SetHeldByAnotherProgram(true); }, true,
         UsbOpenError::None, UsbOpenError::Busy},
        {"unplugged after listing", [](SimBus& b, VirtualChip& c) { b.Unplug(c); }, false, UsbOpenError::Gone,
         UsbOpenError::Gone},
        {"cannot open, no reason known", [](SimBus&, VirtualChip& c) { c.SetCannotOpen(true); }, false,
         UsbOpenError::Other, UsbOpenError::Other},
    };
    for (const CauseCase& c : cases) {
        SCOPED_TRACE(c.name);
        SimBus bus;
        auto chip = bus.Attach(0x448);
        UsbDeviceList list;
        ASSERT_TRUE(bus.GetDeviceList(list));
        ASSERT_EQ(list.size(), 1u);
        // The list is older than this change, so the unplug case opens an entry whose board has
        // already gone.
        c.arm(bus, *chip);

        // Starts as a failure value, so the cases that open pass only if Open itself writes None.
        UsbOpenError cause = UsbOpenError::Other;
        auto handle = bus.Open(*list[0], &cause);
        EXPECT_EQ(handle != nullptr, c.opens);
        EXPECT_EQ(cause, c.openCause);
        // Closed before the probe, so that its answer comes from the state set by arm and not from
        // a handle of this test.
        handle.reset();

        EXPECT_EQ(ProbeDevice(bus, *list[0]), c.probed);
        if (c.probed == UsbOpenError::None) {
            // The probe let go of the interface: a job can claim it next.
            auto next = bus.Open(*list[0]);
            ASSERT_NE(next, nullptr);
            EXPECT_EQ(next->ClaimInterface(0), 0);
        }
        EXPECT_EQ(chip->Counters().outPackets, 0u) << "a probe sends nothing";
    }
}

TEST(SimOpenCauseTest, ClaimsSayWhyTheyFailed)
{
    SimBus bus;
    auto chip = bus.Attach(0x448);
    UsbDeviceList list;
    ASSERT_TRUE(bus.GetDeviceList(list));
    auto first = bus.Open(*list[0]);
    // A second handle to the same board opens without trouble; it is claiming the interface that
    // excludes others.
    auto second = bus.Open(*list[0]);
    ASSERT_TRUE(first && second);
    // The refused claim of interface 1 leaves the handle usable: its claim of interface 0 succeeds
    // next.
    EXPECT_EQ(first->ClaimInterface(1), kUsbClaimNoInterface);
    EXPECT_EQ(first->ClaimInterface(0), 0);
    EXPECT_EQ(second->ClaimInterface(0), kUsbClaimBusy) << "held by the first handle";
    EXPECT_EQ(ProbeDevice(bus, *list[0]), UsbOpenError::Busy) << "a job holds it";
    bus.Unplug(*chip);
    // The first handle never released its claim, yet the answer changes from busy to gone: a
    // missing board outranks a held interface.
    EXPECT_EQ(second->ClaimInterface(0), kUsbClaimGone);
    EXPECT_EQ(ClaimError(kUsbClaimGone), UsbOpenError::Gone);
    EXPECT_EQ(ClaimError(kUsbClaimBusy), UsbOpenError::Busy);
    // A missing interface has no open cause of its own and is reported as Other.
    EXPECT_EQ(ClaimError(kUsbClaimNoInterface), UsbOpenError::Other);
}

} // namespace
} // namespace velm::test
