// SPDX-License-Identifier: Apache-2.0
// `velm list` over real libusb: each emulated board's port path and state,
// and the cause line a job logs when it cannot open one.
//
// A board without permission is an emulated node with mode 000. Tests run as
// root in CI, and root opens any file whatever its mode; so the thread that
// lists drops CAP_DAC_OVERRIDE (and CAP_DAC_READ_SEARCH) from its effective
// capabilities for the while. Capabilities are per thread on Linux, so
// umockdev's own thread is untouched, and root then meets the mode 000 as
// any user does: open() fails with EACCES, which libusb reports as
// LIBUSB_ERROR_ACCESS.

#include "EchoResponder.h"
#include "UsbTestSupport.h"
#include "host/BoardListing.h"
#include "jobs/JobRunner.h"
#include "context/ProgrammingContext.h"

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace velm::usbtest {
namespace {

// The calling thread without the capabilities that override file modes,
// until the end of the scope.
class WithoutFileOverride {
public:
    WithoutFileOverride()
    {
        header_.version = _LINUX_CAPABILITY_VERSION_3;
        header_.pid = 0; // this thread
        saved_ok_ = syscall(SYS_capget, &header_, saved_) == 0;
        if (!saved_ok_)
            return;
        __user_cap_data_struct reduced[2] = {saved_[0], saved_[1]};
        reduced[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        dropped_ = syscall(SYS_capset, &header_, reduced) == 0;
    }
    ~WithoutFileOverride()
    {
        if (dropped_)
            syscall(SYS_capset, &header_, saved_);
    }
    WithoutFileOverride(const WithoutFileOverride&) = delete;
    WithoutFileOverride& operator=(const WithoutFileOverride&) = delete;

    bool Dropped() const { return dropped_; }

private:
    __user_cap_header_struct header_{};
    __user_cap_data_struct saved_[2]{};
    bool saved_ok_ = false; // the capabilities could be read
    bool dropped_ = false;
};

class ListOverUsbTest : public UsbPathTest {};

TEST_F(ListOverUsbTest, EachBoardShowsItsPortAndState)
{
    EchoResponder ready, locked, held;
    EmulatedDevice& readyDevice = bus_.Add(kVelmA100, ready); // address 2: port 1-2
    bus_.Add(kVelmA100, locked).DenyAccess();                  // 1-3
    EmulatedDevice& heldDevice = bus_.Add(kVelmB200, held);    // 1-4

    // Another program has the VelmB200 open and its interface claimed.
    std::unique_ptr<UsbHandle> holder;
    for (const auto& device : List())
        if (device->ProductId() == kVelmB200)
            holder = Backend().Open(*device);
    ASSERT_NE(holder, nullptr);
    ASSERT_EQ(holder->ClaimInterface(0), 0);

    std::vector<host::BoardStatus> boards;
    {
        WithoutFileOverride asAUser;
        ASSERT_TRUE(asAUser.Dropped());
        boards = host::ListBoards(Backend());
    }
    ASSERT_EQ(boards.size(), 3u);

    struct Want {
        const char* model;
        UsbOpenError state;
    };
    const std::map<std::string, Want> want{
        {"1-2", {"VelmA100", UsbOpenError::None}},
        {"1-3", {"VelmA100", UsbOpenError::NoPermission}},
        {"1-4", {"VelmB200", UsbOpenError::Busy}},
    };
    std::map<std::string, int> seen;
    for (std::size_t i = 0; i < boards.size(); ++i) {
        const host::BoardStatus& board = boards[i];
        SCOPED_TRACE(board.port);
        ++seen[board.port];
        ASSERT_EQ(want.count(board.port), 1u);
        EXPECT_EQ(board.position, static_cast<int>(i));
        EXPECT_EQ(board.model, want.at(board.port).model);
        EXPECT_EQ(board.state, want.at(board.port).state);
    }
    EXPECT_EQ(seen.size(), 3u) << "three distinct ports";
    // Model order: the two VelmA100 first (in whichever order the bus lists them), then the VelmB200.
    EXPECT_EQ(boards[2].entry, "VelmB200 - ARM Device in DFU Mode(USB0)");

    EXPECT_FALSE(readyDevice.InterfaceClaimed()) << "the probe released what it claimed";
    EXPECT_TRUE(heldDevice.InterfaceClaimed()) << "the other program keeps its claim";
    EXPECT_EQ(readyDevice.OutPackets(), 0) << "a probe sends nothing";

    // Once the other program lets go, the board is ready.
    holder->ReleaseInterface(0);
    holder.reset();
    for (const auto& board : host::ListBoards(Backend())) {
        if (board.port == "1-4") {
            EXPECT_EQ(board.state, UsbOpenError::None);
        }
    }
}

struct JobCauseCase {
    const char* name;
    bool denyAccess;
    bool holdElsewhere;
    std::string causeLine;
};

void PrintTo(const JobCauseCase& c, std::ostream* os) { *os << c.name; }

class OpenCauseOverUsbTest : public UsbPathTest, public ::testing::WithParamInterface<JobCauseCase> {};

TEST_P(OpenCauseOverUsbTest, JobLogsTheCauseUnderOpenUsbFailed)
{
    const JobCauseCase& c = GetParam();
    EchoResponder responder;
    EmulatedDevice& device = bus_.Add(kVelmA100, responder);
    if (c.denyAccess)
        device.DenyAccess();
    std::unique_ptr<UsbHandle> holder;
    if (c.holdElsewhere) {
        holder = OpenOnly(true);
        ASSERT_NE(holder, nullptr);
    }

    test::RecordingPlatform platform;
    platform.timeText = "10:11:12";
    ProgrammingContext context;
    context.SelectTargetProfile(kVelmA100);
    context.jobKind = Operation::TargetConnect;
    JobRunner runner(context, platform, Backend());
    ResultCode result = rc::Ok;
    {
        WithoutFileOverride asAUser;
        ASSERT_TRUE(asAUser.Dropped());
        result = runner.RunJob();
    }
    EXPECT_EQ(result, rc::OpenUsbFailed);
    EXPECT_EQ(platform.log, (std::vector<std::string>{"Start TargetConnect at 10:11:12", "Open USB failed.",
                                                      c.causeLine, "Error: TargetConnect failed.",
                                                      "TargetConnect finished at 10:11:12"}));
    EXPECT_EQ(device.OutPackets(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Causes, OpenCauseOverUsbTest,
    ::testing::Values(
        JobCauseCase{"NoPermission", true, false,
                     "No permission to open the device: install the udev rule 60-velm.rules (the Debian package "
                     "puts it in /usr/lib/udev/rules.d/; by hand: copy packaging/60-velm.rules to "
                     "/etc/udev/rules.d/, run \"udevadm control --reload-rules\" and plug the board in again)."},
        JobCauseCase{"Busy", false, true,
                     "The device is busy: another program holds it. Close that program and try again."}),
    [](const ::testing::TestParamInfo<JobCauseCase>& info) { return std::string(info.param.name); });

} // namespace
} // namespace velm::usbtest
