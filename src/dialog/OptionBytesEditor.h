// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "optionbytes/OptionFields.h"
#include "chip/OptionByteImage.h"

#include <cstdint>
#include <string>
#include <vector>

namespace velm::dialog {

// The option-byte editor's rows over an image: the model's groups and
// fields, decoded once, each field's text as the user set it, and OK's
// encoding of every text back into the image (complement halves
// recomputed). Until Apply() the image is untouched.
//
// Fields are numbered in display order across all groups.
class OptionBytesEditor {
public:
    OptionBytesEditor(OptionByteImage& image, std::uint16_t chipId);
    OptionBytesEditor(const OptionBytesEditor&) = delete;
    OptionBytesEditor& operator=(const OptionBytesEditor&) = delete;

    std::uint16_t ChipId() const { return chipId_; }
    // The rows as decoded from the image (texts as they came in).
    const std::vector<OptionGroup>& Groups() const { return groups_; }
    int FieldCount() const { return static_cast<int>(texts_.size()); }
    const OptionField& Field(int field) const;
    const std::string& FieldText(int field) const;
    // A field takes one of its choices, or (WRP entries) any typed text;
    // false leaves it as it was.
    bool SetFieldText(int field, const std::string& text);
    bool IsFieldModified(int field) const;

    // OK: every field's text into the image.
    void Apply();

private:
    OptionByteImage& image_;
    std::uint16_t chipId_;
    std::vector<OptionGroup> groups_;
    std::vector<const OptionField*> fields_; // into groups_, display order
    std::vector<std::string> texts_;
};

} // namespace velm::dialog
