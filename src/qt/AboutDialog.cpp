// SPDX-License-Identifier: Apache-2.0
#include "qt/AboutDialog.h"

#include "qt/AppIcon.h"
#include "qt/ControlId.h"
#include "qt/DialogUnits.h"
#include "qt/QtText.h"

#include "dialog/DialogTexts.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>

namespace velm::qt {

// Builds the whole About box in its constructor, as labels and a button that the dialog owns as
// their parent. Every place and size is computed from the dialog's font, so the font is set before
// the units are made. OK leads to QDialog::accept, which ends the dialog.
AboutDialog::AboutDialog(QWidget* parent)
    : QDialog(parent)
{
    setWindowTitle(QtText(dialog::texts::kAboutTitle));
    QFont dialogFont = QApplication::font();
    dialogFont.setPointSize(9);
    setFont(dialogFont);
    const DialogUnits du(font());
    // The size is in dialog units: with a base width of 8 pixels, 170 units are 170 * 8 / 4 = 340
    // pixels.
    setFixedSize(du.X(170), du.Y(62));

    auto* icon = new QLabel(this);
    icon->setGeometry(du.Rect(14, 14, 21, 20));
    icon->setPixmap(AppIcon().pixmap(icon->size()));

    auto* name = new QLabel(QString::fromStdString(dialog::texts::AboutNameLine()), this);
    name->setGeometry(du.Rect(42, 14, 114, 8));
    name->setMinimumHeight(fontMetrics().height());
    auto* purpose = new QLabel(QtText(dialog::texts::kAboutPurpose), this);
    purpose->setGeometry(du.Rect(42, 26, 114, 8));
    purpose->setMinimumHeight(fontMetrics().height());

    auto* ok = new QPushButton(QtText(dialog::texts::kOk), this);
    SetControlId(ok, 1);
    ok->setDefault(true);
    ok->setGeometry(du.Rect(113, 41, 50, 14));
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
}

} // namespace velm::qt
