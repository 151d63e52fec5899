// SPDX-License-Identifier: Apache-2.0
#include "chip/OptionByteImage.h"

#include "chip/MemoryMap.h"

namespace velm {

// Reads and writes 32-bit words in the byte array by shifting, so the layout does not depend on
// the host's byte order. An index of 32 or more makes at() throw.
std::uint32_t OptionByteImage::Word(std::size_t index) const
{
    const std::size_t at = index * 4;
    return static_cast<std::uint32_t>(bytes.at(at)) | static_cast<std::uint32_t>(bytes.at(at + 1)) << 8 |
           static_cast<std::uint32_t>(bytes.at(at + 2)) << 16 | static_cast<std::uint32_t>(bytes.at(at + 3)) << 24;
}

void OptionByteImage::SetWord(std::size_t index, std::uint32_t value)
{
    const std::size_t at = index * 4;
    // Lowest byte first: 0x2755D8AA is stored as AA D8 55 27.
    for (std::size_t i = 0; i < 4; ++i)
        bytes.at(at + i) = static_cast<std::uint8_t>(value >> (8 * i));
}

OptionByteImage OptionByteImage::DefaultsFor(std::uint16_t chipId)
{
    OptionByteImage image;
    image.bytes.fill(0xFF);
    // The count matters: VelmB200's third entry is {0, 0}, and applying it would zero word 0.
    if (const ModelMemoryMap* map = FindMemoryMap(chipId))
        for (std::size_t i = 0; i < map->optionDefaultCount; ++i)
            image.SetWord(map->optionDefaults[i].word, map->optionDefaults[i].value);
    return image;
}

} // namespace velm
