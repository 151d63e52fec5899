// SPDX-License-Identifier: Apache-2.0
#include "chip/ModelTable.h"
#include "context/ProgrammingContext.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace velm {
namespace {

// Compares byte by byte, so a single programmed byte fails it. std::all_of is also true for an
// empty range, so the caller checks the buffer sizes separately.
bool AllFF(const ImageBuffer& buffer)
{
    return std::all_of(buffer.begin(), buffer.end(), [](std::uint8_t b) { return b == 0xFF; });
}

// A new context must be usable before a model is picked: chip id, target descriptor and option
// bytes all have to describe the same model, 0x448.
TEST(ProgrammingContext, FreshStartIsVelmA100WithDefaults)
{
    ProgrammingContext context;
    EXPECT_EQ(context.chipId, 0x448);
    EXPECT_EQ(context.target, kVelmA100Target);
    EXPECT_EQ(context.target.flashBase, 0x08000000u);
    EXPECT_EQ(context.target.flashSize, 0x20000u);
    EXPECT_EQ(context.target.pageSize, 256u);
    EXPECT_EQ(context.target.sectorSize, 0x2000u);
    EXPECT_EQ(context.optionBytes, OptionByteImage::DefaultsFor(0x448));
    EXPECT_EQ(context.commandLineRun, false);
    EXPECT_EQ(context.device, nullptr);
    EXPECT_EQ(context.imageSize, 0u);
    EXPECT_EQ(context.imageBase, 0x08000000u);
    EXPECT_EQ(context.imageOffset, 0u);
    EXPECT_EQ(context.imageChecksum, 0u);
    EXPECT_EQ(context.eraseMode, EraseMode::Sectors);
    EXPECT_EQ(context.programEnabled, true);
    EXPECT_EQ(context.verifyEnabled, true);
    EXPECT_EQ(context.optionBytesEnabled, false);
    EXPECT_EQ(context.runAppEnabled, false);
    EXPECT_EQ(context.usbIndex, 0u);
    EXPECT_EQ(context.jobKind, Operation::TargetConnect);
    // ASSERT rather than EXPECT, since the checks below dereference both pointers and a null one
    // has to end the test here.
    ASSERT_NE(context.imageBuffer, nullptr);
    ASSERT_NE(context.readBuffer, nullptr);
    // 0x60000 is the flash size of the larger model, 0x413, so an image for either model fits
    // without resizing the buffer after a switch.
    EXPECT_EQ(context.imageBuffer->size(), 0x60000u);
    EXPECT_EQ(context.readBuffer->size(), 0x60000u);
    EXPECT_TRUE(AllFF(*context.imageBuffer));
    EXPECT_TRUE(AllFF(*context.readBuffer));
}

TEST(ProgrammingContext, DescriptorTablesMatchTheModels)
{
    // The values are positional and start with flash base, flash size, page size and sector size.
    // Here 0x60000 / 0x800 gives 192 sectors; the A100 line below gives 0x20000 / 0x2000 = 16.
    const TargetDescriptor b200{0x08000000, 0x60000, 256, 0x800, 0x1FFF5800, 0x1FFF5000, 16, 0x8000, 0x1FFF5700};
    const TargetDescriptor a100{0x08000000, 0x20000, 256, 0x2000, 0x1FFF3000, 0x1FFF3100, 32, 0x4000, 0x1FFF33F8};
    EXPECT_EQ(TargetDescriptorFor(0x413), b200);
    EXPECT_EQ(TargetDescriptorFor(0x448), a100);
    // An id without a descriptor yields an empty optional, not a fallback model.
    EXPECT_FALSE(TargetDescriptorFor(0x410).has_value());
    // Has to stop the test on a mismatch, because the next lines index entries 0 and 1. They also
    // pin the table order: A100 first, then B200.
    ASSERT_EQ(kModelTable.size(), 2u);
    EXPECT_EQ(TargetDescriptorFor(kModelTable[0].chipId), a100);
    EXPECT_EQ(TargetDescriptorFor(kModelTable[1].chipId), b200);
}

TEST(ProgrammingContext, OptionByteDefaultsByteForByte)
{
    struct Case {
        std::uint16_t chipId;
        std::vector<std::pair<std::size_t, std::uint8_t>> set; // every other byte is 0xFF
    };
    const Case cases[] = {
        {0x448, {{0, 0xAA}, {1, 0xD8}, {2, 0x55}, {3, 0x27}, {8, 0x1F}, {9, 0x00}, {10, 0xE0}, {11, 0xFF},
                 {24, 0xFF}, {25, 0xFF}, {26, 0x00}, {27, 0x00}}},
        {0x413, {{0, 0xAA}, {1, 0x70}, {2, 0x55}, {3, 0x8F}, {12, 0xFF}, {13, 0x0F}, {14, 0x00}, {15, 0xF0}}},
    };
    for (const auto& c : cases) {
        std::array<std::uint8_t, 128> expected;
        // A std::array declared without an initializer holds indeterminate bytes, so the fill must
        // come before the listed exceptions are written over it.
        expected.fill(0xFF);
        for (auto [at, value] : c.set)
            expected[at] = value;
        EXPECT_EQ(OptionByteImage::DefaultsFor(c.chipId).bytes, expected) << std::hex << c.chipId;
    }
    const OptionByteImage a100 = OptionByteImage::DefaultsFor(0x448);
    // Words are little-endian and indexed by four bytes: word 0 is bytes 0 to 3, AA D8 55 27, read
    // as 0x2755D8AA. Word 2 starts at byte 8, and word 31 is the last one in the 128 bytes.
    EXPECT_EQ(a100.Word(0), 0x2755D8AAu);
    EXPECT_EQ(a100.Word(2), 0xFFE0001Fu);
    EXPECT_EQ(a100.Word(6), 0x0000FFFFu);
    EXPECT_EQ(a100.Word(31), 0xFFFFFFFFu);
}

TEST(ProgrammingContext, SwitchingModelsRestoresDefaultsAndDropsLoweredSizes)
{
    ProgrammingContext context;
    // Both edits differ from the defaults, so values carried over the switch would show up in the
    // comparisons below.
    context.optionBytes.SetWord(0, 0x12345678);
    context.target.flashSize = 0x10000; // as lowered at connect
    context.SelectTargetProfile(0x413);
    EXPECT_EQ(context.chipId, 0x413);
    EXPECT_EQ(context.target, kVelmB200Target);
    EXPECT_EQ(context.optionBytes, OptionByteImage::DefaultsFor(0x413));
    // Word 3 covers bytes 12 to 15, which the two models' defaults fill differently. Switching
    // back must rebuild them as 0xFF, not keep this zero or the B200 values.
    context.optionBytes.SetWord(3, 0);
    context.SelectTargetProfile(0x448);
    EXPECT_EQ(context.target, kVelmA100Target);
    EXPECT_EQ(context.optionBytes, OptionByteImage::DefaultsFor(0x448));
}

// Selecting the id already in use is not a way to reset: edited option bytes, a lowered flash size
// and a moved image base all survive it.
TEST(ProgrammingContext, SelectingTheCurrentModelChangesNothing)
{
    ProgrammingContext context;
    context.optionBytes.SetWord(0, 0x12345678);
    context.target.flashSize = 0x10000;
    context.imageBase = 0x1FFF0000;
    context.SelectTargetProfile(0x448);
    EXPECT_EQ(context.optionBytes.Word(0), 0x12345678u);
    EXPECT_EQ(context.target.flashSize, 0x10000u);
    EXPECT_EQ(context.imageBase, 0x1FFF0000u);
}

TEST(ProgrammingContext, SwitchKeepsTheImageAndResetsItsBase)
{
    ProgrammingContext context;
    (*context.imageBuffer)[0x100] = 0x42;
    // Both models have their flash at 0x08000000, so the base is first moved elsewhere; otherwise
    // its reset could not be seen.
    context.imageBase = 0x1FFF0000;
    context.imageOffset = 0x100;
    context.imageSize = 0x2000;
    context.imageChecksum = 0x1234;
    // Full-chip erase and run-app are not the default settings, so a switch that reset the whole
    // context would be caught.
    context.eraseMode = EraseMode::FullChip;
    context.runAppEnabled = true;
    context.SelectTargetProfile(0x413);
    EXPECT_EQ((*context.imageBuffer)[0x100], 0x42);
    EXPECT_EQ(context.imageBase, 0x08000000u);
    EXPECT_EQ(context.imageOffset, 0x100u);
    EXPECT_EQ(context.imageSize, 0x2000u);
    EXPECT_EQ(context.imageChecksum, 0x1234u);
    EXPECT_EQ(context.eraseMode, EraseMode::FullChip);
    EXPECT_EQ(context.runAppEnabled, true);
}

// An id with no descriptor must leave chip id, target and option bytes agreeing with each other,
// with no half-made switch.
TEST(ProgrammingContext, UnknownChipIdIsIgnored)
{
    ProgrammingContext context;
    context.SelectTargetProfile(0x999);
    EXPECT_EQ(context.chipId, 0x448);
    EXPECT_EQ(context.target, kVelmA100Target);
    EXPECT_EQ(context.optionBytes, OptionByteImage::DefaultsFor(0x448));
}

} // namespace
} // namespace velm
