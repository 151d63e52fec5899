// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "store/PoolDefinition.h"

#include <cstdint>
#include <span>
#include <string>

namespace velm {
struct ProgrammingContext;
}

namespace velm::serial {

// A board's value in its copy of the image: checked against the loaded image
// and the model before any board is touched, then written into the board's
// own image buffer once its value is reserved.
class SerialPatch {
public:
    // False, with one line, when the block lies outside the model's flash or
    // where the image holds bytes that are not erased (0xFF).
    static bool Check(const store::PoolDefinition& pool, const ProgrammingContext& context, std::string& error);
    // Writes the block at the pool's address. A block outside the image's
    // segments becomes a segment of its own, so erase, program and verify
    // cover it as any other.
    static void Apply(const store::PoolDefinition& pool, std::span<const std::uint8_t> block,
                      ProgrammingContext& context);
    // SHA-256 over the defined bytes of the image, segment after segment.
    static std::string DefinedSha256(const ProgrammingContext& context);
};

} // namespace velm::serial
