// SPDX-License-Identifier: Apache-2.0
#include "qt/AddressSizeDialog.h"

#include "dialog/AddressSizeForm.h"
#include "dialog/DialogTexts.h"
#include "qt/ControlId.h"
#include "qt/DialogFont.h"
#include "qt/DialogUnits.h"
#include "qt/QtText.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace velm::qt {

namespace texts = dialog::texts;

// Lets the user edit the address and size texts of a form that it refers to but does not own, so
// the form must outlive the dialog. The constructor only builds, places and connects the controls.
// exec() then copies the form's texts into the fields, and accept() copies them back as typed,
// with no check or conversion here. Cancel goes to reject(), which skips that copy.
AddressSizeDialog::AddressSizeDialog(dialog::AddressSizeForm& form, QWidget* parent)
    : QDialog(parent)
    , form_(form)
{
    setWindowTitle(QtText(texts::kAddressSizeTitle));
    setFont(MakeDialogFont(9));
    const DialogUnits du(font());
    setFixedSize(du.X(150), du.Y(70));

    auto* addressLabel = new QLabel(QtText(texts::kAddressLabel), this);
    addressLabel->setGeometry(du.Rect(10, 12, 40, 12));
    addressEdit_ = new QLineEdit(this);
    SetControlId(addressEdit_, 1013);
    addressEdit_->setGeometry(du.Rect(52, 10, 88, 14));
    addressLabel->setBuddy(addressEdit_);

    auto* sizeLabel = new QLabel(QtText(texts::kSizeLabel), this);
    sizeLabel->setGeometry(du.Rect(10, 30, 40, 12));
    sizeEdit_ = new QLineEdit(this);
    SetControlId(sizeEdit_, 1014);
    sizeEdit_->setGeometry(du.Rect(52, 28, 88, 14));
    sizeLabel->setBuddy(sizeEdit_);

    auto* ok = new QPushButton(QtText(texts::kOk), this);
    SetControlId(ok, 1);
    ok->setDefault(true);
    ok->setGeometry(du.Rect(30, 50, 50, 14));
    auto* cancel = new QPushButton(QtText(texts::kCancel), this);
    SetControlId(cancel, 2);
    // Without auto-default, Cancel does not become the default button when it gets the focus, so
    // OK keeps that role.
    cancel->setAutoDefault(false);
    cancel->setGeometry(du.Rect(90, 50, 50, 14));
    connect(ok, &QPushButton::clicked, this, &AddressSizeDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &AddressSizeDialog::reject);

    setTabOrder(addressEdit_, sizeEdit_);
    setTabOrder(sizeEdit_, ok);
    setTabOrder(ok, cancel);
}

void AddressSizeDialog::InitFields()
{
    addressEdit_->setText(QString::fromStdString(form_.addressText));
    sizeEdit_->setText(QString::fromStdString(form_.sizeText));
}

int AddressSizeDialog::exec()
{
    // Filling on each run means that edits left from an earlier, cancelled run are replaced by the
    // form's texts.
    InitFields();
    addressEdit_->setFocus();
    return QDialog::exec();
}

void AddressSizeDialog::accept()
{
    // The form is written before the base class ends exec(), so a caller that sees Accepted finds
    // the new texts in place.
    form_.addressText = addressEdit_->text().toStdString();
    form_.sizeText = sizeEdit_->text().toStdString();
    QDialog::accept();
}

} // namespace velm::qt
