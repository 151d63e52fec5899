// SPDX-License-Identifier: Apache-2.0
#include "qt/OptionBytesDialog.h"

#include "dialog/DialogTexts.h"
#include "qt/ControlId.h"
#include "qt/DialogFont.h"
#include "qt/DialogUnits.h"
#include "qt/PropertyGrid.h"
#include "qt/QtText.h"

#include <QApplication>
#include <QPushButton>

#include <string>
#include <vector>

namespace velm::qt {
namespace {

// Shows an option-byte editor's rows in a property grid and hands the chosen texts back when the
// user accepts. The constructor walks the editor's groups and fields once, in order, and adds each
// to the grid; Apply relies on that order, since it uses a text's position in the grid as the
// editor's field number. Between the two, edits live in the grid alone, so rejecting the dialog
// has nothing to undo. The accessors pass straight through to the grid and therefore report
// pending texts.
constexpr int kOkId = 1;
constexpr int kCancelId = 2;

// The grid shows the values in the toolkit's regular font, sized like the
// menus, rather than in the template's monospaced font.
QFont GridFont()
{
    QFont font = QApplication::font();
    const QFont menu = QApplication::font("QMenu");
    // A QFont is sized either in pixels or in points, and pixelSize() is -1 for one sized in
    // points, so the size is copied in whichever unit the menu font uses.
    if (menu.pixelSize() > 0)
        font.setPixelSize(menu.pixelSize());
    else
        font.setPointSizeF(menu.pointSizeF());
    font.setWeight(menu.weight());
    font.setItalic(menu.italic());
    return font;
}

QStringList ToStringList(const std::vector<std::string>& texts)
{
    QStringList list;
    for (const std::string& text : texts)
        list << QString::fromStdString(text);
    return list;
}

} // namespace

OptionBytesDialog::OptionBytesDialog(OptionByteImage& image, std::uint16_t chipId, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                          Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint)
    , editor_(image, chipId)
{
    setWindowTitle(QtText(dialog::texts::kOptionBytesTitle));
    const QFont dialogFont = MakeDialogFont(9);
    setFont(dialogFont);
    const DialogUnits units(dialogFont);
    setFixedSize(units.X(273), units.Y(276));

    grid_ = new PropertyGrid(this);
    grid_->setObjectName(QStringLiteral("optionGrid"));
    // Without a font of its own the grid would inherit the dialog font set above.
    grid_->setFont(GridFont());
    grid_->SetHeaderTitles(QtText(dialog::texts::kNameColumn), QtText(dialog::texts::kFunctionColumn));
    for (const OptionGroup& group : editor_.Groups()) {
        grid_->AddGroup(QString::fromStdString(group.title));
        for (const OptionField& field : group.fields) {
            grid_->AddProperty(QString::fromStdString(field.name), QString::fromStdString(field.text),
                               ToStringList(field.choices), QString::fromStdString(field.description),
                               field.acceptsTypedText);
        }
    }
    // These margins are pixels, while the buttons are placed in dialog units: the grid starts 5
    // pixels down and ends 45 pixels above the bottom edge, which leaves the button row free.
    grid_->setGeometry(5, 5, width() - 10, height() - 50);

    auto* ok = new QPushButton(QtText(dialog::texts::kOk), this);
    SetControlId(ok, kOkId);
    ok->setGeometry(units.Rect(35, 255, 50, 14));
    ok->setDefault(true);
    auto* cancel = new QPushButton(QtText(dialog::texts::kCancel), this);
    SetControlId(cancel, kCancelId);
    cancel->setGeometry(units.Rect(188, 255, 50, 14));

    connect(ok, &QPushButton::clicked, this, &OptionBytesDialog::Apply);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    grid_->setFocus();
}

OptionBytesDialog::~OptionBytesDialog() = default;

void OptionBytesDialog::Apply()
{
    // The grid offers only what the editor takes, so every text is set.
    const QStringList values = grid_->PropertyValues();
    for (qsizetype field = 0; field < values.size(); ++field)
        editor_.SetFieldText(static_cast<int>(field), values[field].toStdString());
    // The editor applies only after it has received all the texts, and accept() comes last, so the
    // image is already up to date when the dialog reports acceptance.
    editor_.Apply();
    accept();
}

int OptionBytesDialog::GroupCount() const
{
    return grid_->GroupCount();
}

QString OptionBytesDialog::GroupTitle(int group) const
{
    return grid_->GroupTitle(group);
}

int OptionBytesDialog::FieldCount() const
{
    return grid_->PropertyCount();
}

int OptionBytesDialog::FieldCount(int group) const
{
    return grid_->PropertyCount(group);
}

QString OptionBytesDialog::FieldName(int field) const
{
    return grid_->PropertyName(field);
}

QString OptionBytesDialog::FieldText(int field) const
{
    return grid_->PropertyValue(field);
}

// Changes the grid only; the editor sees the text when Apply runs.
bool OptionBytesDialog::SetFieldText(int field, const QString& text)
{
    return grid_->SetPropertyValue(field, text);
}

// Compares with the text the field had when the dialog was built, so going back to that text makes
// the field unmodified again.
bool OptionBytesDialog::IsFieldModified(int field) const
{
    return grid_->IsPropertyModified(field);
}

QString OptionBytesDialog::Description(int field) const
{
    return grid_->PropertyDescription(field);
}

void OptionBytesDialog::SelectField(int field)
{
    grid_->SelectProperty(field);
}

} // namespace velm::qt
