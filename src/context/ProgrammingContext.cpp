// SPDX-License-Identifier: Apache-2.0
#include "context/ProgrammingContext.h"

#include "device/Device.h"

namespace velm {

ProgrammingContext::ProgrammingContext()
    : imageBuffer(std::make_unique<ImageBuffer>()), readBuffer(std::make_unique<ImageBuffer>())
{
    imageBuffer->fill(0xFF);
    readBuffer->fill(0xFF);
    // chipId starts at 0, so the same-model check does not stop this first call.
    SelectTargetProfile(0x448);
}

ProgrammingContext::~ProgrammingContext() = default;

void ProgrammingContext::SelectTargetProfile(std::uint16_t newId)
{
    if (newId == chipId)
        return;
    // The lookup comes before the first assignment: an ID without a descriptor leaves chipId,
    // option bytes, target and imageBase all unchanged.
    const auto descriptor = TargetDescriptorFor(newId);
    if (!descriptor)
        return;
    chipId = newId;
    optionBytes = OptionByteImage::DefaultsFor(newId);
    target = *descriptor;
    imageBase = 0x08000000;
}

} // namespace velm
