// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "chip/OptionByteImage.h"
#include "dialog/OptionBytesEditor.h"

#include <QDialog>
#include <QString>

#include <cstdint>

namespace velm::qt {

class PropertyGrid;

// The option-byte editor: a dialog::OptionBytesEditor's rows drawn as a
// two-column property grid ("Name", "Function"), grouped and expanded, with a
// description area. OK hands the chosen texts to the editor, which writes
// them into the image; Cancel, Escape and the close box leave it untouched.
class OptionBytesDialog : public QDialog {
    Q_OBJECT
public:
    OptionBytesDialog(OptionByteImage& image, std::uint16_t chipId, QWidget* parent = nullptr);
    ~OptionBytesDialog() override;

    // The grid as the user sees it; fields are numbered in display order
    // across all groups.
    int GroupCount() const;
    QString GroupTitle(int group) const;
    int FieldCount() const;
    int FieldCount(int group) const;
    QString FieldName(int field) const;
    QString FieldText(int field) const;
    // As if the user picked (or, for WRP entries, typed) the text; false when
    // the field offers no such choice and takes no typed text.
    bool SetFieldText(int field, const QString& text);
    bool IsFieldModified(int field) const;
    QString Description(int field) const;
    void SelectField(int field);
    PropertyGrid& Grid() const { return *grid_; }

private:
    void Apply();

    dialog::OptionBytesEditor editor_;
    PropertyGrid* grid_ = nullptr; // child widget, owned by the dialog
};

} // namespace velm::qt
