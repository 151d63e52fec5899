// SPDX-License-Identifier: Apache-2.0
#include "image/Sha256.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace velm {
namespace {

std::span<const std::uint8_t> Bytes(std::string_view text)
{
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The standard vectors, which cover the padding cases: empty, one block,
// a message whose length field spills into a second block, and many blocks.
TEST(Sha256Test, StandardVectors)
{
    struct Case {
        std::string message;
        const char* digest;
    };
    const Case cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu",
         "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
        {std::string(1'000'000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Sha256::HexOf(Bytes(c.message)), c.digest) << "length " << c.message.size();
}

// Fed in two pieces split anywhere, around every block and padding boundary,
// the digest is that of the whole.
TEST(Sha256Test, PiecesGiveTheDigestOfTheWhole)
{
    std::vector<std::uint8_t> message(200);
    for (std::size_t i = 0; i < message.size(); ++i)
        message[i] = static_cast<std::uint8_t>(i * 31 + 7);
    for (std::size_t length : {55u, 56u, 63u, 64u, 65u, 119u, 128u, 200u}) {
        const std::string whole = Sha256::HexOf(std::span(message.data(), length));
        for (std::size_t split = 0; split <= length; ++split) {
            Sha256 hash;
            hash.Update(std::span(message.data(), split));
            hash.Update(std::span(message.data() + split, length - split));
            ASSERT_EQ(Sha256::Hex(hash.Finish()), whole) << "length " << length << ", split " << split;
        }
    }
    // Finish starts over.
    Sha256 hash;
    hash.Update(Bytes("abc"));
    hash.Finish();
    hash.Update(Bytes("abc"));
    EXPECT_EQ(Sha256::Hex(hash.Finish()), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

} // namespace
} // namespace velm
