// SPDX-License-Identifier: Apache-2.0
#include "dialog/OptionBytesEditor.h"

#include <algorithm>
#include <cassert>

namespace velm::dialog {

// Keeps an editable text beside every decoded row and writes the texts back only on request. The
// constructor flattens the groups, so fields_ and texts_ run parallel and one field number indexes
// both. fields_ points into groups_, which must not change after construction.
OptionBytesEditor::OptionBytesEditor(OptionByteImage& image, std::uint16_t chipId)
    : image_(image)
    , chipId_(chipId)
    , groups_(DecodeOptionFields(image, chipId))
{
    for (const OptionGroup& group : groups_) {
        for (const OptionField& field : group.fields) {
            fields_.push_back(&field);
            texts_.push_back(field.text);
        }
    }
}

const OptionField& OptionBytesEditor::Field(int field) const
{
    assert(field >= 0 && field < FieldCount());
    return *fields_[static_cast<std::size_t>(field)];
}

const std::string& OptionBytesEditor::FieldText(int field) const
{
    assert(field >= 0 && field < FieldCount());
    return texts_[static_cast<std::size_t>(field)];
}

bool OptionBytesEditor::SetFieldText(int field, const std::string& text)
{
    if (field < 0 || field >= FieldCount())
        return false;
    const OptionField& row = Field(field);
    // Typed-text rows skip the choice test, so their text is stored unchecked; other rows need an
    // exact, case-sensitive match.
    if (!row.acceptsTypedText && std::find(row.choices.begin(), row.choices.end(), text) == row.choices.end())
        return false;
    texts_[static_cast<std::size_t>(field)] = text;
    return true;
}

bool OptionBytesEditor::IsFieldModified(int field) const
{
    // The range test must come first because both accessors assert. Setting the decoded text again
    // makes the field unmodified.
    return field >= 0 && field < FieldCount() && FieldText(field) != Field(field).text;
}

void OptionBytesEditor::Apply()
{
    EncodeOptionFields(image_, chipId_, texts_);
}

} // namespace velm::dialog
