// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QDialog>

class QLineEdit;

namespace velm::dialog {
class AddressSizeForm;
}

namespace velm::qt {

// "Set addr and size:" over a dialog::AddressSizeForm: the two hexadecimal
// fields come in as the form's texts and go back into it on OK; Cancel
// leaves the form alone.
class AddressSizeDialog : public QDialog {
    Q_OBJECT
public:
    explicit AddressSizeDialog(dialog::AddressSizeForm& form, QWidget* parent = nullptr);

    // Fills the fields from the form; exec() calls it.
    void InitFields();
    int exec() override;

    QLineEdit* AddressEdit() const { return addressEdit_; }
    QLineEdit* SizeEdit() const { return sizeEdit_; }

public slots:
    void accept() override;

private:
    dialog::AddressSizeForm& form_;
    QLineEdit* addressEdit_;
    QLineEdit* sizeEdit_;
};

} // namespace velm::qt
