// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "store/PoolDefinition.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velm::serial {

class ValuesFile;

// How a pool's value becomes the bytes of its block:
//   le, be  an integer of `length` bytes (1 to 8), least or most significant first;
//   dec     `length` ASCII decimal digits, zero-padded, or the --format template;
//   hex     the same with upper-case hex digits ({:06x} in the template: lower case);
//   bcd     packed BCD, two digits a byte, most significant first;
//   bytes   the value's line of the values file.
// With crc32 the block is followed by the CRC-32 of its bytes, least
// significant byte first, so the block takes length + 4 bytes in flash.
class SerialEncoding {
public:
    // Checks a new pool and fills in what was left to defaults: the end of the
    // range (the largest value the encoding holds, or the last line of the
    // values file). False, with one line, when the pool cannot work.
    static bool CheckPool(store::PoolDefinition& pool, const ValuesFile* values, std::string& error);

    // The block for `value`, CRC included. Empty, with one line, when it
    // cannot be encoded.
    static std::vector<std::uint8_t> Block(const store::PoolDefinition& pool, std::int64_t value,
                                           const ValuesFile* values, std::string& error);
    static std::uint32_t BlockLength(const store::PoolDefinition& pool)
    {
        return pool.length + (pool.crc32 ? 4u : 0u);
    }

    // The value as logs and records show it: the ASCII text for dec and hex,
    // the number for le, be and bcd, and "line N" for bytes, whose values are
    // never shown.
    static std::string Show(const store::PoolDefinition& pool, std::int64_t value);
    // A value written the way this pool writes it: dec digits, hex digits
    // (a hex pool's "10" is 16), either with or without the template's text,
    // "line N" or N for bytes, a number (decimal or 0x hex) for le, be and
    // bcd. Nothing when the text is not such a value.
    static std::optional<std::int64_t> Parse(const store::PoolDefinition& pool, const std::string& text);
};

} // namespace velm::serial
