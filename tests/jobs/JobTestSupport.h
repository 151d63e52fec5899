// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "support/RecordingPlatform.h"

#include "device/Device.h"
#include "jobs/JobRunner.h"
#include "optionbytes/OptionByteStep.h"
#include "sim/SimBus.h"
#include "context/ProgrammingContext.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace velm::test {

inline constexpr std::uint32_t kFlashBase = 0x08000000;

// Bytes that are never 0xFF, different on every page.
inline std::vector<std::uint8_t> Pattern(std::size_t length, std::uint8_t seed = 0)
{
    std::vector<std::uint8_t> bytes(length);
    for (std::size_t i = 0; i < length; ++i)
        bytes[i] = static_cast<std::uint8_t>((i * 7 + i / 256 * 13 + seed) % 255);
    return bytes;
}

// The device information that a connect to `chip` logs; the sizes are those
// of `context` after the connect lowered them.
inline std::vector<std::string> DeviceInfoLines(const sim::VirtualChip& chip, const ProgrammingContext& context)
{
    const std::vector<std::uint8_t> options = chip.OptionBytes();
    const std::size_t shown = std::min<std::size_t>(context.target.optionBytesSize, options.size());
    std::string uid;
    for (const std::uint8_t byte : chip.UniqueId())
        uid += fmt::format("{:02X} ", byte);
    return {
        "Getting option bytes successfully!",
        FormatOptionByteDump(std::span(options.data(), shown)),
        fmt::format("Getting flash and sram size successfully!\r\nFlash size {}KB, Sram size {}KB.",
                    context.target.flashSize / 1024, context.target.sramSize / 1024),
        "Getting UID successfully!",
        uid,
    };
}

// What a job logs after its steps: for a failure the code's message, the
// hint after a failed synchronisation, and the "failed" line; then the end.
inline std::vector<std::string> EndLines(Operation kind, ResultCode result = rc::Ok)
{
    const std::string name(OperationName(kind));
    std::vector<std::string> lines;
    if (result != rc::Ok) {
        lines.emplace_back(ResultMessage(result));
        if (result == rc::SyncFailed)
            lines.emplace_back("The board may still be inside an interrupted command: reset it or plug it in again.");
        lines.push_back(fmt::format("Error: {} failed.", name));
    }
    lines.push_back(fmt::format("{} finished at 10:11:12", name));
    return lines;
}

// A job against one virtual chip of the given model, with a recording platform.
//
// Like a test of libusb that fails on warnings left in its log, the fixture
// fails on every log line that the test did not account for with ExpectLog
// or ExpectLogged; lines cleared from the platform's log still count.
class JobFixture : public ::testing::Test {
protected:
    explicit JobFixture(std::uint16_t chipId = 0x448) : chip(bus.Attach(chipId))
    {
        context.SelectTargetProfile(chipId);
        platform.timeText = "10:11:12";
    }

    void TearDown() override
    {
        for (const std::string& line : platform.unaccounted)
            ADD_FAILURE() << "log line the test did not expect: " << ::testing::PrintToString(line);
    }

    // The lines logged since the last check are exactly `lines`, in order;
    // all of them are accounted for.
    void ExpectLog(const std::vector<std::string>& lines)
    {
        EXPECT_EQ(platform.unaccounted, lines);
        platform.unaccounted.clear();
    }

    // `lines` were logged since the last check, in this order, perhaps with
    // others between them; only these are accounted for.
    void ExpectLogged(const std::vector<std::string>& lines)
    {
        auto from = platform.unaccounted.begin();
        for (const std::string& line : lines) {
            const auto found = std::find(from, platform.unaccounted.end(), line);
            if (found == platform.unaccounted.end()) {
                ADD_FAILURE() << "not logged (in this order): " << ::testing::PrintToString(line) << "\nlog: "
                              << ::testing::PrintToString(platform.unaccounted);
                return;
            }
            from = platform.unaccounted.erase(found);
        }
    }

    // A whole job's log on the fixture's chip: its start, the device
    // information, the steps' lines and its end.
    std::vector<std::string> JobLog(Operation kind, const std::vector<std::string>& steps,
                                    ResultCode result = rc::Ok) const
    {
        return JobLogOn(*chip, kind, steps, result);
    }
    std::vector<std::string> JobLogOn(const sim::VirtualChip& on, Operation kind,
                                      const std::vector<std::string>& steps, ResultCode result = rc::Ok) const
    {
        std::vector<std::string> lines{fmt::format("Start {} at 10:11:12", OperationName(kind))};
        const auto info = DeviceInfoLines(on, context);
        lines.insert(lines.end(), info.begin(), info.end());
        lines.insert(lines.end(), steps.begin(), steps.end());
        const auto end = EndLines(kind, result);
        lines.insert(lines.end(), end.begin(), end.end());
        return lines;
    }

    // Places bytes at buffer index `offset` and makes [offset, offset + size)
    // the image range, every byte of it defined.
    void PlaceImage(std::uint32_t offset, const std::vector<std::uint8_t>& bytes, std::uint32_t size)
    {
        std::copy(bytes.begin(), bytes.end(), context.imageBuffer->begin() + offset);
        context.imageBase = kFlashBase;
        context.imageOffset = offset;
        context.imageSize = size;
        context.segments.Clear();
        context.segments.Add(offset, size);
    }

    ResultCode Run(Operation kind)
    {
        context.jobKind = kind;
        return runner.RunJob();
    }

    std::vector<std::uint8_t> Flash(std::uint32_t offset, std::size_t length) const
    {
        return chip->Peek(kFlashBase + offset, length);
    }

    sim::SimBus bus;
    std::shared_ptr<sim::VirtualChip> chip;
    RecordingPlatform platform;
    ProgrammingContext context;
    JobRunner runner{context, platform, bus};
};

// A device whose operations succeed unless told otherwise; it counts calls and
// fails the n-th call of one operation with a chosen code.
class ScriptedDevice : public Device {
public:
    enum class Op { Write, Read, EraseSector, EraseChip, Go, Init };

    void FailAt(Op op, int nth, ResultCode code)
    {
        failOp_ = op;
        failAt_ = nth;
        failCode_ = code;
    }
    int Calls(Op op) const { return calls_[static_cast<int>(op)]; }
    std::vector<std::uint32_t> eraseCounts;
    std::vector<std::uint32_t> readAddresses;
    std::uint8_t fill = 0xFF; // what reads return

    ResultCode Init(int, std::uint16_t) override { return Count(Op::Init); }
    ResultCode Uninit() override { return rc::Ok; }
    ResultCode WriteMemory(std::uint32_t, const std::uint8_t*, std::uint32_t) override { return Count(Op::Write); }
    ResultCode ReadMemory(std::uint32_t address, std::uint8_t* buffer, std::uint32_t length) override
    {
        readAddresses.push_back(address);
        std::fill(buffer, buffer + length, fill);
        return Count(Op::Read);
    }
    ResultCode ErasePage(const std::uint8_t*, std::uint32_t) override { return rc::Ok; }
    ResultCode EraseSector(const std::uint8_t*, std::uint32_t count) override
    {
        eraseCounts.push_back(count);
        return Count(Op::EraseSector);
    }
    ResultCode EraseChip() override { return Count(Op::EraseChip); }
    ResultCode Go(std::uint32_t) override { return Count(Op::Go); }

private:
    ResultCode Count(Op op)
    {
        const int n = ++calls_[static_cast<int>(op)];
        return (op == failOp_ && n == failAt_) ? failCode_ : rc::Ok;
    }

    int calls_[6] = {};
    Op failOp_ = Op::Init;
    int failAt_ = 0;
    ResultCode failCode_ = rc::Ok;
};

} // namespace velm::test
