// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdint>
#include <string>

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
    std::int64_t next = 0;    // the next value to hand out

    // How many values are still to be handed out.
    std::int64_t Remaining() const { return next > end ? 0 : (end - next) / step + 1; }
};

} // namespace velm::store
