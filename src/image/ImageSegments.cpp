// SPDX-License-Identifier: Apache-2.0
#include "image/ImageSegments.h"

#include <algorithm>

namespace velm {

// Keeps the defined bytes as a vector of runs that stays sorted, with a gap between neighbours.
// Adding restores that order by merging, and the overlap query relies on it for its binary search.
// Run ends are computed in 64 bits, because a run may end exactly at 2^32.
void ImageSegments::Add(std::uint32_t offset, std::uint32_t length)
{
    if (length == 0)
        return;
    // Records mostly come in address order: append, or grow the last run.
    if (segments_.empty() || offset > segments_.back().End()) {
        segments_.push_back({offset, length});
        return;
    }
    // The new run starts inside or right at the end of the last one; the maximum keeps a run lying
    // wholly inside from shortening it.
    if (ImageSegment& last = segments_.back(); offset >= last.offset) {
        last.length = static_cast<std::uint32_t>(std::max(last.End(), std::uint64_t{offset} + length) - last.offset);
        return;
    }
    std::uint64_t begin = offset;
    std::uint64_t end = std::uint64_t{offset} + length;
    // First segment whose end reaches begin: everything from there that starts
    // at or before end merges into the new run.
    auto first = std::lower_bound(segments_.begin(), segments_.end(), begin,
                                  [](const ImageSegment& s, std::uint64_t value) { return s.End() < value; });
    auto last = first;
    // With [0, 4) and [8, 12) held, adding [2, 8) takes in the first by overlap and the second by
    // touching, leaving [0, 12).
    while (last != segments_.end() && last->offset <= end) {
        begin = std::min<std::uint64_t>(begin, last->offset);
        end = std::max(end, last->End());
        ++last;
    }
    first = segments_.erase(first, last);
    segments_.insert(first, ImageSegment{static_cast<std::uint32_t>(begin), static_cast<std::uint32_t>(end - begin)});
}

void ImageSegments::Clip(std::uint32_t offset, std::uint32_t length)
{
    const std::uint64_t lo = offset;
    const std::uint64_t hi = std::uint64_t{offset} + length;
    std::vector<ImageSegment> kept;
    for (const ImageSegment& s : segments_) {
        const std::uint64_t b = std::max<std::uint64_t>(s.offset, lo);
        const std::uint64_t e = std::min(s.End(), hi);
        // A run wholly outside the window has b at or past e and is dropped.
        if (b < e)
            kept.push_back({static_cast<std::uint32_t>(b), static_cast<std::uint32_t>(e - b)});
    }
    segments_ = std::move(kept);
}

// One delta for all runs keeps order and gaps, so nothing needs merging as long as no offset
// passes 0xFFFFFFFF.
void ImageSegments::Shift(std::uint32_t delta)
{
    for (ImageSegment& s : segments_)
        s.offset += delta;
}

std::uint64_t ImageSegments::DefinedBytes() const
{
    std::uint64_t total = 0;
    for (const ImageSegment& s : segments_)
        total += s.length;
    return total;
}

bool ImageSegments::Touches(std::uint32_t offset, std::uint32_t length) const
{
    if (length == 0)
        return false;
    const std::uint64_t end = std::uint64_t{offset} + length;
    // Finds the first run ending after offset; a run that ends exactly there shares no byte with
    // the range. Later runs start higher still, so testing this one is enough.
    auto it = std::lower_bound(segments_.begin(), segments_.end(), std::uint64_t{offset},
                               [](const ImageSegment& s, std::uint64_t value) { return s.End() <= value; });
    return it != segments_.end() && it->offset < end;
}

} // namespace velm
