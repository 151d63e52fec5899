// SPDX-License-Identifier: Apache-2.0
#include "serial/SerialPatch.h"

#include "context/ProgrammingContext.h"
#include "image/Sha256.h"
#include "serial/SerialEncoding.h"

#include <fmt/format.h>

#include <algorithm>

namespace velm::serial {

// Places a pool's block in the image and takes a digest of the result. Check compares the block's
// address range with the target's flash, the image buffer and the bytes already defined; Apply
// repeats none of these tests, so Check must have passed for the same pool and image layout. Both
// use one buffer index, the pool's address minus imageBase.
bool SerialPatch::Check(const store::PoolDefinition& pool, const ProgrammingContext& context, std::string& error)
{
    const std::uint64_t length = SerialEncoding::BlockLength(pool);
    const std::uint64_t first = pool.address;
    const std::uint64_t end = first + length;
    const std::uint64_t flashEnd = std::uint64_t{context.target.flashBase} + context.target.flashSize;
    // The test against imageBase stands before the subtraction, which is unsigned and would
    // otherwise wrap. The sums are 64-bit, so a block reaching past FFFFFFFFH cannot wrap back
    // into range.
    if (first < context.target.flashBase || end > flashEnd || first < context.imageBase ||
        end - context.imageBase > kImageBufferSize) {
        error = fmt::format("pool {}: its block {:08X}H to {:08X}H lies outside the flash ({:08X}H to {:08X}H)",
                            pool.name, first, end - 1, context.target.flashBase, flashEnd - 1);
        return false;
    }
    const auto index = static_cast<std::uint32_t>(first - context.imageBase);
    for (std::uint32_t i = 0; i < length; ++i) {
        if (context.segments.Defined(index + i) && (*context.imageBuffer)[index + i] != 0xFF) {
            error = fmt::format("pool {}: the image holds bytes that are not erased (0xFF) at {:08X}H, inside its "
                                "block {:08X}H to {:08X}H",
                                pool.name, first + i, first, end - 1);
            return false;
        }
    }
    return true;
}

void SerialPatch::Apply(const store::PoolDefinition& pool, std::span<const std::uint8_t> block,
                        ProgrammingContext& context)
{
    const auto index = static_cast<std::uint32_t>(pool.address - context.imageBase);
    std::copy(block.begin(), block.end(), context.imageBuffer->begin() + index);
    // Without this the copied bytes would not count as defined, and DefinedSha256 would leave them
    // out.
    context.segments.Add(index, static_cast<std::uint32_t>(block.size()));
}

std::string SerialPatch::DefinedSha256(const ProgrammingContext& context)
{
    Sha256 hash;
    for (const auto& segment : context.segments.List())
        hash.Update(std::span(context.imageBuffer->data() + segment.offset, segment.length));
    return Sha256::Hex(hash.Finish());
}

} // namespace velm::serial
