// SPDX-License-Identifier: Apache-2.0
// The main rows of the batched-exchange fault table over real libusb: the
// host on the libusb backend, a virtual chip behind an emulated device.

#include "UsbTestSupport.h"
#include "support/BatchedFaultCases.h"

#include <algorithm>
#include <iterator>

namespace velm::usbtest {
namespace {

using test::BatchedFaultCase;

std::vector<BatchedFaultCase> MainRows()
{
    std::vector<BatchedFaultCase> rows;
    const auto all = test::BatchedFaultCases();
    std::copy_if(all.begin(), all.end(), std::back_inserter(rows), [](const auto& c) { return c.overUsb; });
    return rows;
}

class BatchedFaultOverUsb : public UsbPathTest, public ::testing::WithParamInterface<BatchedFaultCase> {};

TEST_P(BatchedFaultOverUsb, EndsAsTheAnswersSay)
{
    sim::VirtualChip chip(kVelmA100, 1);
    ChipResponder<sim::VirtualChip> responder(chip);
    EmulatedDevice& device = bus_.Add(kVelmA100, responder);
    QuietPlatform platform;
    BootRomDevice dfu(Backend(), platform);
    ASSERT_EQ(dfu.Init(0, kVelmA100), rc::Ok);

    test::RunBatchedFaultCase(GetParam(), dfu, chip);
    EXPECT_EQ(device.InFlight(), 0) << "no transfer left behind";
    EXPECT_EQ(dfu.Uninit(), rc::Ok);
}

INSTANTIATE_TEST_SUITE_P(MainRows, BatchedFaultOverUsb, ::testing::ValuesIn(MainRows()),
                         [](const auto& info) { return info.param.name; });

} // namespace
} // namespace velm::usbtest
