// SPDX-License-Identifier: Apache-2.0
#include "image/ImageSegments.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace velm {
namespace {

using Segments = std::vector<ImageSegment>;

// Feeds the runs to Add one by one in the order written, so a list in the tests below is a
// sequence of calls as much as a set of runs. Each pair is an offset and a length, and sorting,
// joining and dropping empty runs are left to Add.
ImageSegments Made(std::initializer_list<std::pair<std::uint32_t, std::uint32_t>> runs)
{
    ImageSegments segments;
    for (const auto& [offset, length] : runs)
        segments.Add(offset, length);
    return segments;
}

TEST(ImageSegments, AddKeepsRunsSortedAndMerged)
{
    struct Case {
        const char* name;
        ImageSegments segments;
        Segments expected;
    };
    // In the bridging case {1, 10} covers offsets 1 to 10 and swallows the runs at 0, 4 and 8,
    // which gives {0, 11}. Offset 11 stays undefined, so {12, 2} remains a run of its own.
    const Case cases[] = {
        {"in order with gaps", Made({{0, 4}, {8, 4}, {0x100, 1}}), {{0, 4}, {8, 4}, {0x100, 1}}},
        {"touching runs join", Made({{0, 4}, {4, 4}}), {{0, 8}}},
        {"overlapping runs join", Made({{0, 6}, {4, 4}}), {{0, 8}}},
        {"a run inside another", Made({{0, 16}, {4, 4}}), {{0, 16}}},
        {"out of order", Made({{0x20, 4}, {0, 4}, {0x10, 4}}), {{0, 4}, {0x10, 4}, {0x20, 4}}},
        {"one run bridges three", Made({{0, 2}, {4, 2}, {8, 2}, {12, 2}, {1, 10}}), {{0, 11}, {12, 2}}},
        {"bridging to the end", Made({{0, 2}, {4, 2}, {3, 1}}), {{0, 2}, {3, 3}}},
        {"empty runs are nothing", Made({{5, 0}, {0, 0}}), {}},
        {"last run grows backwards", Made({{0, 2}, {10, 2}, {8, 2}}), {{0, 2}, {8, 4}}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.segments.List(), c.expected) << c.name;
}

TEST(ImageSegments, ClipAndShiftFollowTheDataTheyDescribe)
{
    ImageSegments segments = Made({{0, 0x10}, {0x20, 0x10}, {0x100, 4}});
    segments.Clip(0, 0x28);
    EXPECT_EQ(segments.List(), (Segments{{0, 0x10}, {0x20, 8}}));
    segments.Shift(0x2300);
    EXPECT_EQ(segments.List(), (Segments{{0x2300, 0x10}, {0x2320, 8}}));
    EXPECT_EQ(segments.DefinedBytes(), 0x18u);
    // The second argument is a length, not an end: as an end, 0x1000 would lie below 0x2308 and
    // leave nothing. The first run loses its first 8 bytes, the second lies wholly inside.
    segments.Clip(0x2308, 0x1000);
    EXPECT_EQ(segments.List(), (Segments{{0x2308, 8}, {0x2320, 8}}));
    segments.Clip(0, 0);
    EXPECT_TRUE(segments.Empty());
}

TEST(ImageSegments, TouchesAskWhetherAnyByteIsDefined)
{
    const ImageSegments segments = Made({{0x100, 0x100}, {0x400, 1}});
    struct Case {
        std::uint32_t offset, length;
        bool touches;
    };
    // Ranges are half-open: {0, 0x100} stops just short of the byte at 0x100, and one byte more
    // reaches it. A zero length touches nothing even at a defined offset, and the last case has an
    // end that does not fit in 32 bits.
    const Case cases[] = {
        {0, 0x100, false}, {0, 0x101, true}, {0x1FF, 1, true}, {0x200, 0x200, false},
        {0x200, 0x201, true}, {0x401, 0x100, false}, {0x100, 0, false}, {0xFFFFFFFF, 1, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(segments.Touches(c.offset, c.length), c.touches) << std::hex << c.offset << "+" << c.length;
    EXPECT_TRUE(segments.Defined(0x400));
    EXPECT_FALSE(segments.Defined(0x401));
}

} // namespace
} // namespace velm
