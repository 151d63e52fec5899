// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace velm::store {

// A pool of per-board values as the database keeps it, read alike by every
// station. Values run start, start + step, … up to end (inclusive); a
// `bytes` pool hands out line numbers 1..N of its values file.
struct PoolDefinition {
    std::string name;
    std::uint32_t address = 0;
    std::uint32_t length = 0;
    std::string encoding; // le, be, dec, hex, bcd, bytes
    std::int64_t start = 0;
    std::int64_t step = 1;
    std::int64_t end = 0;
    std::string format; // dec and hex: a template such as "VA1-{:06}"; empty for plain digits
    bool crc32 = false;
    std::string valuesPath;   // bytes: the values file, read by each station
    std::string valuesSha256; // bytes: the file's SHA-256 when the pool was made
    std::int64_t next = 0;    // the next value to hand out; -1 once the last is taken
    std::string models;       // the models (comma-separated) whose boards may take a value; empty: any
    bool retired = false;     // hands out no new value

    // How many values are still to be handed out. Values are never negative,
    // so neither difference overflows, and the count of a pool over the whole
    // 64-bit range (2^63) still fits.
    std::uint64_t Remaining() const { return Count(next, end, step); }
    // How many values the pool holds in all.
    std::uint64_t Size() const { return Count(start, end, step); }

    static std::uint64_t Count(std::int64_t from, std::int64_t to, std::int64_t by)
    {
        if (from < 0 || from > to || by < 1)
            return 0;
        return static_cast<std::uint64_t>(to - from) / static_cast<std::uint64_t>(by) + 1;
    }
};

// Whether a text meant for one line of a list or a record (a pool's name, a
// station's, a reason) holds a control character that would break it.
inline bool HasControlCharacter(std::string_view text)
{
    for (const char c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            return true;
    return false;
}

} // namespace velm::store
