// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "sim/PacketRecorder.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace velm::test {

// A packet as a test expects it: its leading bytes. For OUT packets every byte
// after them must be zero and the packet exactly 64 bytes; for IN packets the
// rest is not looked at, but 64 bytes must have arrived.
struct ExpectedPacket {
    sim::PacketDirection direction = sim::PacketDirection::Out;
    // May be empty: an OUT packet must then be 64 zero bytes, while an IN packet may hold
    // anything.
    std::vector<std::uint8_t> leading;
};

inline ExpectedPacket Out(std::vector<std::uint8_t> leading)
{
    return {sim::PacketDirection::Out, std::move(leading)};
}
inline ExpectedPacket Out(std::initializer_list<std::uint8_t> leading)
{
    // Naming the vector type selects the overload above; passing the list on as it is would call
    // this function again without end.
    return Out(std::vector<std::uint8_t>(leading));
}
inline ExpectedPacket In(std::vector<std::uint8_t> leading)
{
    return {sim::PacketDirection::In, std::move(leading)};
}
inline ExpectedPacket In(std::initializer_list<std::uint8_t> leading)
{
    return In(std::vector<std::uint8_t>(leading));
}
inline std::vector<std::uint8_t> Repeat(std::uint8_t byte, std::size_t count)
{
    // Parentheses matter here: in braces the two values would be taken as elements, not as a count
    // and a fill byte.
    return std::vector<std::uint8_t>(count, byte);
}

namespace detail {

// Rows of 16 bytes: the expected row, the received row and a caret under each
// byte that differs. "--" marks an expected byte that is not checked or a
// received byte that is missing.
inline std::string HexDiff(const ExpectedPacket& want, const sim::RecordedPacket& got)
{
    const bool out = want.direction == sim::PacketDirection::Out;
    // At least 64 columns, so a short packet shows its missing tail as "--"; a longer side widens
    // the dump instead of being cut off.
    const std::size_t width = std::max<std::size_t>({want.leading.size(), got.bytes.size(), 64});
    auto expectedAt = [&](std::size_t i) -> int {
        if (i < want.leading.size())
            return want.leading[i];
        // -1 lies outside the byte range and so can stand for "not checked" here and for "missing"
        // in receivedAt. The zero padding of an OUT packet is a real expectation.
        return out && i < 64 ? 0 : -1;
    };
    auto receivedAt = [&](std::size_t i) -> int { return i < got.bytes.size() ? got.bytes[i] : -1; };
    auto cell = [](int v) { return v < 0 ? std::string("--") : fmt::format("{:02X}", v); };

    std::string text;
    for (std::size_t row = 0; row < width; row += 16) {
        std::string e = fmt::format("  expected {:02X}:", row);
        std::string r = fmt::format("  received {:02X}:", row);
        // As wide as the row labels; each cell then adds three characters to all three strings,
        // which keeps the carets under their bytes.
        std::string m = "              ";
        bool differs = false;
        for (std::size_t i = row; i < std::min(width, row + 16); ++i) {
            const int x = expectedAt(i);
            const int y = receivedAt(i);
            // A checked byte that never arrived counts as different, since y is then -1.
            const bool bad = x >= 0 && x != y;
            differs |= bad;
            e += " " + cell(x);
            r += " " + cell(y);
            m += bad ? " ^^" : "   ";
        }
        text += e + "\n" + r + "\n";
        if (differs)
            text += m + "\n";
    }
    return text;
}

} // namespace detail

// The checks run from coarse to fine and the first that fails names the problem: direction, then
// status and length, then the bytes sent, then the contents. The dump is added whichever of them
// failed.
inline ::testing::AssertionResult PacketMatches(const sim::RecordedPacket& got, const ExpectedPacket& want)
{
    const bool out = want.direction == sim::PacketDirection::Out;
    std::string problem;
    if (got.direction != want.direction)
        problem = fmt::format("direction is {}, expected {}", got.direction == sim::PacketDirection::Out ? "OUT" : "IN",
                              out ? "OUT" : "IN");
    else if (got.status != UsbStatus::Ok || got.transferred != 64)
        problem = fmt::format("status {} with {} bytes moved, expected Ok with 64", sim::StatusName(got.status),
                              got.transferred);
    else if (out && got.bytes.size() != 64)
        problem = fmt::format("{} bytes sent, expected 64", got.bytes.size());
    else {
        // An OUT packet is compared over all 64 bytes, an IN packet only over its leading ones.
        // With two leading bytes, OUT checks bytes 2 to 63 against zero and IN stops after byte 1.
        // More than 64 leading bytes on an OUT packet fail at byte 64, where nothing was received.
        for (std::size_t i = 0; i < std::max<std::size_t>(want.leading.size(), out ? 64 : 0); ++i) {
            const int expected = i < want.leading.size() ? want.leading[i] : 0;
            const int received = i < got.bytes.size() ? got.bytes[i] : -1;
            if (expected != received) {
                problem = fmt::format("byte {} differs", i);
                // Only the first differing byte is named; the carets in the dump show the others.
                break;
            }
        }
    }
    if (problem.empty())
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << problem << " in " << sim::PacketRecorder::Describe(got) << "\n"
                                         << detail::HexDiff(want, got);
}

// The recorded packets must be exactly the expected ones, in order.
inline ::testing::AssertionResult PacketsMatch(const std::vector<sim::RecordedPacket>& got,
                                               const std::vector<ExpectedPacket>& want)
{
    // The shared prefix is compared before the counts, so a wrong packet in the middle is reported
    // as such and not just as a different total.
    for (std::size_t i = 0; i < std::min(got.size(), want.size()); ++i) {
        if (auto r = PacketMatches(got[i], want[i]); !r)
            return ::testing::AssertionFailure() << "packet #" << (i + 1) << " of " << got.size() << ": "
                                                 << r.message();
    }
    if (got.size() != want.size()) {
        auto failure = ::testing::AssertionFailure();
        failure << got.size() << " packets recorded, " << want.size() << " expected";
        // Lists surplus recorded packets: with 5 recorded and 3 expected, #4 and #5. When too few
        // were recorded the loop does not run and the counts alone tell.
        for (std::size_t i = std::min(got.size(), want.size()); i < got.size(); ++i)
            failure << "\n  extra #" << (i + 1) << ": " << sim::PacketRecorder::Describe(got[i]);
        return failure;
    }
    return ::testing::AssertionSuccess();
}

} // namespace velm::test
