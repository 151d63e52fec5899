// SPDX-License-Identifier: Apache-2.0
#pragma once

// Answers that go wrong where the host now batches: in place of, or ahead of,
// each acknowledgement that comes in the round trip of the packets it
// answers; short packets and an unplug inside a transfer of several packets.
// Shared by the run on the simulated bus and the run over libusb.

#include "device/BootRomDevice.h"
#include "sim/VirtualChip.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace velm::test {

enum class BatchedOp { Write256, Read256, Read4, EraseSector, EraseChip, Go };

struct BatchedFaultCase {
    std::string name;
    BatchedOp op;
    std::function<void(sim::VirtualChip&)> arm; // counts start with the operation
    bool passes;
    int outPackets; // OUT packets the chip took during the operation; -1: not looked at
    bool overUsb;   // a main row, also run over libusb
};

inline void PrintTo(const BatchedFaultCase& c, std::ostream* os) { *os << c.name; }

struct BatchedOpShape {
    const char* name;
    int acks;                 // acknowledgements the operation waits for
    std::vector<int> outsAt;  // OUT packets sent once acknowledgement k (from 1) is awaited
    ResultCode failure;
};

inline BatchedOpShape ShapeOf(BatchedOp op)
{
    switch (op) {
    case BatchedOp::Write256: // command, address, then length + 4 data + final as one run
        return {"write256", 3, {1, 2, 8}, rc::WriteFailed};
    case BatchedOp::Read256:
        return {"read256", 3, {1, 2, 3}, rc::ReadFailed};
    case BatchedOp::Read4:
        return {"read4", 3, {1, 2, 3}, rc::ReadFailed};
    case BatchedOp::EraseSector: // command, then both parameter packets as one run
        return {"erase_sector", 2, {1, 3}, rc::SectorEraseFailed};
    case BatchedOp::EraseChip:
        return {"erase_chip", 2, {1, 3}, rc::MassEraseFailed};
    case BatchedOp::Go:
        return {"go", 2, {1, 2}, rc::RunAppFailed};
    }
    return {"?", 0, {}, rc::Ok};
}

// Read data whose packets never start with an ACK byte, so that data read
// where an answer was expected always counts as a miss.
inline constexpr std::uint32_t kFaultDataAddress = 0x08002000; // sector 1 of a VelmA100
inline std::vector<std::uint8_t> FaultPage()
{
    std::vector<std::uint8_t> page(256);
    for (std::size_t i = 0; i < page.size(); ++i)
        page[i] = static_cast<std::uint8_t>(0x30 + i % 37);
    return page;
}

inline std::vector<BatchedFaultCase> BatchedFaultCases()
{
    using sim::VirtualChip;
    std::vector<BatchedFaultCase> cases;
    const BatchedOp ops[] = {BatchedOp::Write256,    BatchedOp::Read256,   BatchedOp::Read4,
                             BatchedOp::EraseSector, BatchedOp::EraseChip, BatchedOp::Go};
    for (BatchedOp op : ops) {
        const BatchedOpShape shape = ShapeOf(op);
        const int allOuts = shape.outsAt.back();
        for (int k = 1; k <= shape.acks; ++k) {
            const int outs = shape.outsAt[static_cast<std::size_t>(k - 1)];
            const std::string at = std::string(shape.name) + "_ack" + std::to_string(k);
            const bool last = k == shape.acks;
            cases.push_back({"nack_for_" + at, op, [k](VirtualChip& c) { c.ReplaceInAt(k, 0x1F); }, false, outs,
                             op == BatchedOp::Write256 && last});
            cases.push_back({"junk_for_" + at, op, [k](VirtualChip& c) { c.ReplaceInAt(k, 0x00); }, false, outs,
                             false});
            cases.push_back({"short_" + at, op, [k](VirtualChip& c) { c.ShortInAt(k, 1); }, false, outs, false});
            cases.push_back({"nack_before_" + at, op, [k](VirtualChip& c) { c.ExtraInAt(k, 0x1F); }, true, allOuts,
                             op == BatchedOp::Write256 && last});
            cases.push_back({"two_junk_before_" + at, op, [k](VirtualChip& c) { c.ExtraInAt(k, 0xA5, 2); }, true,
                             allOuts, op == BatchedOp::Read256 && last});
            cases.push_back({"three_junk_before_" + at, op, [k](VirtualChip& c) { c.ExtraInAt(k, 0xA5, 3); },
                             false, outs, false});
        }
        cases.push_back({std::string("silent_") + shape.name, op, [](VirtualChip& c) { c.SetSilent(true); }, false,
                         1, false});
    }
    // Inside the runs of several packets. Transfers count both ways, one per
    // packet: a write's run is transfers 5 to 10, a read's data 7 to 10.
    cases.push_back({"write256_gone_inside_the_run", BatchedOp::Write256, [](VirtualChip& c) { c.GoneAt(7); }, false,
                     -1, true});
    cases.push_back({"read256_gone_inside_the_data", BatchedOp::Read256, [](VirtualChip& c) { c.GoneAt(9); }, false,
                     -1, true});
    cases.push_back({"read256_short_data_packet", BatchedOp::Read256, [](VirtualChip& c) { c.ShortInAt(5, 10); },
                     false, 3, true});
    cases.push_back({"read256_short_last_data_packet", BatchedOp::Read256, [](VirtualChip& c) { c.ShortInAt(7, 63); },
                     false, 3, false});
    cases.push_back({"erase_sector_gone_inside_the_run", BatchedOp::EraseSector,
                     [](VirtualChip& c) { c.GoneAt(4); }, false, -1, false});
    return cases;
}

// Runs the case's operation on a connected host; checks what a passing
// operation must have done to the chip.
inline void RunBatchedFaultCase(const BatchedFaultCase& c, BootRomDevice& dfu, sim::VirtualChip& chip)
{
    const std::vector<std::uint8_t> page = FaultPage();
    // Old contents where the operations look, so that each leaves a trace.
    ASSERT_TRUE(chip.Poke(kFaultDataAddress, page));
    std::vector<std::uint8_t> buffer(256, 0xEE);
    const std::uint8_t sector[2] = {0x00, 0x01};

    const std::uint64_t outBefore = chip.Counters().outPackets;
    c.arm(chip);
    ResultCode result = rc::Ok;
    switch (c.op) {
    case BatchedOp::Write256:
        chip.Poke(kFaultDataAddress, std::vector<std::uint8_t>(256, 0xFF));
        result = dfu.WriteMemory(kFaultDataAddress, page.data(), 256);
        break;
    case BatchedOp::Read256:
        result = dfu.ReadMemory(kFaultDataAddress, buffer.data(), 256);
        break;
    case BatchedOp::Read4:
        result = dfu.ReadMemory(kFaultDataAddress, buffer.data(), 4);
        break;
    case BatchedOp::EraseSector:
        result = dfu.EraseSector(sector, 1);
        break;
    case BatchedOp::EraseChip:
        result = dfu.EraseChip();
        break;
    case BatchedOp::Go:
        result = dfu.Go(0x08000000);
        break;
    }
    const int took = static_cast<int>(chip.Counters().outPackets - outBefore);
    chip.ClearFaults();

    EXPECT_EQ(result, c.passes ? rc::Ok : ShapeOf(c.op).failure);
    if (c.outPackets >= 0) {
        EXPECT_EQ(took, c.outPackets) << "OUT packets sent before the operation ended";
    }
    if (!c.passes)
        return;
    switch (c.op) {
    case BatchedOp::Write256:
        EXPECT_EQ(chip.Peek(kFaultDataAddress, 256), page);
        break;
    case BatchedOp::Read256:
        EXPECT_EQ(buffer, page);
        break;
    case BatchedOp::Read4: {
        std::vector<std::uint8_t> expected(256, 0xEE);
        std::copy_n(page.begin(), 4, expected.begin());
        EXPECT_EQ(buffer, expected);
        break;
    }
    case BatchedOp::EraseSector:
    case BatchedOp::EraseChip:
        EXPECT_EQ(chip.Peek(kFaultDataAddress, 256), std::vector<std::uint8_t>(256, 0xFF));
        break;
    case BatchedOp::Go:
        EXPECT_EQ(chip.LastGoAddress(), std::optional<std::uint32_t>(0x08000000));
        break;
    }
}

} // namespace velm::test
