/*
 * Builds a fixed-size dialog whose children are placed by hand in dialog units instead of by a
 * layout. Everything is set up in the constructor, and Qt's parent ownership frees the child
 * widgets.
 */
#include "ui/AboutDialog.h"

#include "ui/AppIcon.h"
#include "ui/ControlId.h"
#include "ui/DialogUnits.h"
#include "version/Version.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>

namespace velm::ui {

AboutDialog::AboutDialog(QWidget* parent)
    : QDialog(parent)
{
    setWindowTitle(QStringLiteral("About VelmVovOvav"));
    QFont dialogFont = QApplication::font();
    dialogFont.setPointSize(9);
    setFont(dialogFont);
    // Takes the font just set, so setFont has to come first for the units to match the text.
    const DialogUnits du(font());
    setFixedSize(du.X(170), du.Y(62));

    auto* icon = new QLabel(this);
    icon->setGeometry(du.Rect(14, 14, 21, 20));
    icon->setPixmap(AppIcon().pixmap(icon->size()));

    auto* name = new QLabel(QStringLiteral("VelmVovOvav, Version " VELM_VERSION), this);
    name->setGeometry(du.Rect(42, 14, 114, 8));
    // Keeps the text from being clipped where the font is taller than 8 units.
    name->setMinimumHeight(fontMetrics().height());
    auto* purpose = new QLabel(QStringLiteral("Boot-ROM flash programmer"), this);
    purpose->setGeometry(du.Rect(42, 26, 114, 8));
    purpose->setMinimumHeight(fontMetrics().height());

    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    SetControlId(ok, 1);
    ok->setDefault(true);
    ok->setGeometry(du.Rect(113, 41, 50, 14));
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
}

} // namespace velm::ui
