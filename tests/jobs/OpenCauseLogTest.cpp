// SPDX-License-Identifier: Apache-2.0
// A job whose connect cannot open the board says why, on the line right under
// "Open USB failed.", and keeps every other line as it was.
#include "jobs/JobTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>

namespace velm::test {
namespace {

struct CauseCase {
    const char* name;
    std::function<void(sim::VirtualChip&, ProgrammingContext&)> arm;
    std::string causeLine; // empty: no line is added
};

void PrintTo(const CauseCase& c, std::ostream* os) { *os << c.name; }

class OpenCauseLogTest : public JobFixture, public ::testing::WithParamInterface<CauseCase> {};

TEST_P(OpenCauseLogTest, CauseFollowsOpenUsbFailed)
{
    const CauseCase& c = GetParam();
    c.arm(*chip, context);

    EXPECT_EQ(Run(Operation::TargetDownload), rc::OpenUsbFailed);

    std::vector<std::string> expected{"Start TargetDownload at 10:11:12", "Open USB failed."};
    if (!c.causeLine.empty())
        expected.push_back(c.causeLine);
    expected.insert(expected.end(), {"Error: TargetDownload failed.", "TargetDownload finished at 10:11:12"});
    ExpectLog(expected);
    EXPECT_EQ(platform.EventsStartingWith("caption ").back(), "caption Open USB failed.")
        << "the bar keeps the code's message alone";
    EXPECT_EQ(chip->Counters().outPackets, 0u);
    EXPECT_TRUE(context.uniqueId.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Causes, OpenCauseLogTest,
    ::testing::Values(
        CauseCase{"NoPermission",
                  [](sim::VirtualChip& c, ProgrammingContext&) { c.SetOpenRefusal(UsbOpenError::NoPermission); },
                  "No permission to open the device: install the udev rule 60-velm.rules (the Debian package puts "
                  "it in /usr/lib/udev/rules.d/; by hand: copy packaging/60-velm.rules to /etc/udev/rules.d/, run "
                  "\"udevadm control --reload-rules\" and plug the board in again)."},
        CauseCase{"Busy", [](sim::VirtualChip& c, ProgrammingContext&) { c.SetHeldByAnotherProgram(true); },
                  "The device is busy: another program holds it. Close that program and try again."},
        CauseCase{"NoDriver",
                  [](sim::VirtualChip& c, ProgrammingContext&) { c.SetOpenRefusal(UsbOpenError::NoDriver); },
                  "The device has no usable driver: bind the WinUSB driver to the device with vendor ID 0xFFFF."},
        CauseCase{"GoneAtOpen", [](sim::VirtualChip& c, ProgrammingContext&) { c.SetOpenRefusal(UsbOpenError::Gone); },
                  "The device left the bus before it could be opened: plug the board in again."},
        // The board picked by its index is no longer in the list when the connect opens it.
        CauseCase{"GoneFromTheList", [](sim::VirtualChip&, ProgrammingContext& x) { x.usbIndex = 1; },
                  "The device left the bus before it could be opened: plug the board in again."},
        // A job pinned to a port opens nothing else, even with a board of its model attached.
        CauseCase{"PinnedPortIsEmpty", [](sim::VirtualChip&, ProgrammingContext& x) { x.port = "2-7"; },
                  "The device left the bus before it could be opened: plug the board in again."},
        CauseCase{"UnknownCauseAddsNothing", [](sim::VirtualChip& c, ProgrammingContext&) { c.SetCannotOpen(true); },
                  ""}),
    [](const ::testing::TestParamInfo<CauseCase>& info) { return std::string(info.param.name); });

} // namespace
} // namespace velm::test
