// SPDX-License-Identifier: Apache-2.0
#include "image/DefinedRuns.h"

#include <algorithm>
#include <cstring>

namespace velm {

// Copies runs into the caller's buffer while a bitmap records which bytes are taken and a list
// keeps each run with its line. Write checks a whole run before it changes the buffer, marks or
// list, and Segments sorts a copy of that list.
DefinedRuns::DefinedRuns(std::span<std::uint8_t> buffer) : buffer_(buffer) {}

bool DefinedRuns::Write(std::uint32_t index, const std::uint8_t* data, std::uint32_t length, std::uint64_t line,
                        Conflict& conflict)
{
    if (length == 0)
        return true;
    // Made on the first non-empty write, in whole 64-bit words: 100 bytes need (100 + 63) / 64 =
    // 2.
    if (marks_.empty())
        marks_.assign((buffer_.size() + 63) / 64, 0);
    for (std::uint32_t i = 0; i < length; ++i) {
        const std::uint32_t at = index + i;
        if (Marked(at) && buffer_[at] != data[i]) {
            // Rare, and the end of the file: a search of the runs is cheap enough.
            const auto earlier = std::find_if(runs_.begin(), runs_.end(), [at](const Run& r) {
                // Testing r.index <= at first keeps the unsigned subtraction from wrapping.
                return r.index <= at && at - r.index < r.length;
            });
            conflict = {at, earlier != runs_.end() ? earlier->line : 0};
            return false;
        }
    }
    std::memcpy(buffer_.data() + index, data, length);
    for (std::uint32_t i = 0; i < length; ++i)
        marks_[(index + i) / 64] |= std::uint64_t{1} << ((index + i) % 64);
    runs_.push_back({index, length, line});
    return true;
}

ImageSegments DefinedRuns::Segments() const
{
    std::vector<Run> sorted = runs_;
    std::sort(sorted.begin(), sorted.end(), [](const Run& a, const Run& b) { return a.index < b.index; });
    ImageSegments segments;
    for (const Run& r : sorted)
        segments.Add(r.index, r.length); // in order: appends or grows the last run
    return segments;
}

} // namespace velm
