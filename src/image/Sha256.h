// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace velm {

// SHA-256 (FIPS 180-4) over bytes fed in pieces of any size. Plain C++: the
// core is also built for Windows and has no crypto library to lean on. It
// names an image in a record; it guards nothing secret.
class Sha256 {
public:
    using Digest = std::array<std::uint8_t, 32>;

    Sha256();
    void Update(std::span<const std::uint8_t> bytes);
    // The digest of everything fed so far; the object then starts over.
    Digest Finish();

    // The digest as 64 lower-case hex digits, as sha256sum prints it.
    static std::string Hex(const Digest& digest);
    static std::string HexOf(std::span<const std::uint8_t> bytes);

private:
    void Block(const std::uint8_t* block);
    void Reset();

    std::array<std::uint32_t, 8> state_{};
    std::array<std::uint8_t, 64> buffer_{};
    std::size_t buffered_ = 0;
    std::uint64_t length_ = 0; // bytes fed
};

} // namespace velm
