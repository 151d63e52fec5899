// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "chip/OptionByteImage.h"

#include <cstdint>
#include <string>
#include <vector>

namespace velm {

// One named field of the option bytes as the editor shows it.
struct OptionField {
    std::string name;                 // "RDP", "WRP[3]", ...
    std::string text;                 // current value, decoded from the image
    std::vector<std::string> choices; // offered values, in value order
    std::string description;
    bool acceptsTypedText = false;    // WRP entries only
};

struct OptionGroup {
    std::string title; // "Option byte for Flash User option", ...
    std::vector<OptionField> fields;
};

// The model's groups and fields in display order, decoded from the image.
// Only the chip IDs of the model table are meaningful; others give no groups.
std::vector<OptionGroup> DecodeOptionFields(const OptionByteImage& image, std::uint16_t chipId);

// Writes one text per field (display order across all groups) into the image
// and recomputes the complement halves of the field-carrying words. Missing
// texts at the end leave those fields as they are.
void EncodeOptionFields(OptionByteImage& image, std::uint16_t chipId, const std::vector<std::string>& texts);

// Sets one field by name: by its choice text, or for the level and address
// lists also by value (e.g. "5" or "0x2000"). False with a one-line error
// when the name or the text is unknown; the image is then unchanged.
bool SetOptionField(OptionByteImage& image, std::uint16_t chipId, const std::string& name, const std::string& text,
                    std::string& error);

} // namespace velm
