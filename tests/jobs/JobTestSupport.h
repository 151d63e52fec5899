#pragma once

#include "support/RecordingPlatform.h"

#include "device/Device.h"
#include "jobs/JobRunner.h"
#include "sim/SimBus.h"
#include "target/ProgrammingContext.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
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

// A job against one virtual chip of the given model, with a recording platform.
class JobFixture : public ::testing::Test {
protected:
    explicit JobFixture(std::uint16_t chipId = 0x448) : chip(bus.Attach(chipId))
    {
        context.SelectTargetProfile(chipId);
        platform.timeText = "10:11:12";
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
