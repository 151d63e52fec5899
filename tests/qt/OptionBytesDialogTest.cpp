// SPDX-License-Identifier: Apache-2.0
// The option-byte editor, offscreen: what the grid shows for each model, what
// its drop-downs offer and accept, and what OK, Cancel, Escape and the close
// box leave in the image.
#include "support/UiTestSupport.h"

#include "optionbytes/OptionFields.h"
#include "chip/ModelTable.h"
#include "chip/OptionByteImage.h"
#include "qt/ControlId.h"
#include "qt/DialogFont.h"
#include "qt/DialogUnits.h"
#include "qt/OptionBytesDialog.h"
#include "qt/PropertyGrid.h"

#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTreeWidget>
#include <QtTest>

#include <string>
#include <vector>

using velm::OptionByteImage;
using velm::qt::OptionBytesDialog;

namespace {

// The ids are kept as int because the data tables declare their chip column as int, and a QtTest
// row must stream exactly the column's type. Each use narrows the id to std::uint16_t.
const int kA100 = velm::kVelmA100ChipId;
const int kB200 = velm::kVelmB200ChipId;

// Copies the whole image with an explicit size, so zero bytes do not end it early. As a
// QByteArray, two images compare in one QCOMPARE, which prints both when they differ.
QByteArray Bytes(const OptionByteImage& image)
{
    return {reinterpret_cast<const char*>(image.bytes.data()), static_cast<qsizetype>(image.bytes.size())};
}

// Finds a field by its displayed name and returns its flat index, which runs on through all
// groups. The first match wins, and -1 means that the model has no such field.
int FieldIndex(const OptionBytesDialog& window, const QString& name)
{
    for (int i = 0; i < window.FieldCount(); ++i) {
        if (window.FieldName(i) == name)
            return i;
    }
    return -1;
}

// The tree row of field `index`, found by walking the groups as drawn.
QTreeWidgetItem* FieldItem(const OptionBytesDialog& window, int index)
{
    // The flat index is reduced by each group's size until it falls inside one. With the VelmA100
    // groups of 6, 4 and 16 rows, index 7 passes the first group, becomes 1, and picks the second
    // row of the second group. An index past the last row ends in nullptr.
    QTreeWidget* tree = window.Grid().Tree();
    for (int g = 0; g < tree->topLevelItemCount(); ++g) {
        QTreeWidgetItem* group = tree->topLevelItem(g);
        if (index < group->childCount())
            return group->child(index);
        index -= group->childCount();
    }
    return nullptr;
}

bool IsDrawnBold(const QTreeWidgetItem* item)
{
    // Looks at column 1 alone, the value cell, since that is where a change is marked. A cell with
    // no font of its own yields a default QFont.
    return item->data(1, Qt::FontRole).value<QFont>().bold();
}

// Opens the value cell's drop-down the way a click on it does.
QComboBox* OpenEditor(const OptionBytesDialog& window, int index)
{
    // Making column 1 current is what brings up the editor. The cell's widget is read straight
    // afterwards, so the grid has to create it before setCurrentItem returns. The cast gives
    // nullptr if the cell has no widget or one that is not a combo box.
    QTreeWidget* tree = window.Grid().Tree();
    QTreeWidgetItem* item = FieldItem(window, index);
    tree->setCurrentItem(item, 1);
    return qobject_cast<QComboBox*>(tree->itemWidget(item, 1));
}

QPushButton* Button(const OptionBytesDialog& window, int id)
{
    // Looks a button up by its numeric control id; the tests use 1 for OK and 2 for Cancel.
    return velm::qt::FindControl<QPushButton>(&window, id);
}

void AddModels()
{
    // Rows for the tests that need nothing but a model; they fetch only the chip column.
    QTest::addColumn<int>("chip");
    QTest::newRow("VelmA100") << kA100;
    QTest::newRow("VelmB200") << kB200;
}

} // namespace

// QtTest runs each private slot once per row of the slot of the same name ending in _data. Every
// test builds its own image and its own dialog on it, so no state passes from one row to the next.
// Edits live in the dialog until OK writes them to the image, which is why the tests compare the
// image only after the dialog has been closed.
class OptionBytesDialogTest : public QObject {
    Q_OBJECT

private slots:
    // Any warning from Qt (a stray commit, a bad geometry) fails the test.
    void init() { QTest::failOnWarning(QRegularExpression(QStringLiteral(".*"))); }

    // Expected structure of each model: 6 + 4 + 16 = 26 fields for VelmA100 and 4 + 12 = 16 for
    // VelmB200, which has no SDK group.
    void ShowsTheModelsGroupsAndFields_data()
    {
        QTest::addColumn<int>("chip");
        QTest::addColumn<QStringList>("titles");
        QTest::addColumn<QList<int>>("counts");
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("last");
        const QString user = QStringLiteral("Option byte for Flash User option");
        const QString sdk = QStringLiteral("Option byte for Flash SDK area address");
        const QString wrp = QStringLiteral("Option byte for Flash WRP address");
        QTest::newRow("VelmA100") << kA100 << QStringList{user, sdk, wrp} << QList<int>{6, 4, 16}
                                  << QStringLiteral("RDP") << QStringLiteral("WRP[15]");
        QTest::newRow("VelmB200") << kB200 << QStringList{user, wrp} << QList<int>{4, 12} << QStringLiteral("RDP")
                                  << QStringLiteral("WRP[11]");
    }

    // Checks the drawn tree and the dialog's own accessors against the same expectations, so the
    // two views cannot drift apart. The rows are then compared with a fresh decode of the same
    // image.
    void ShowsTheModelsGroupsAndFields()
    {
        QFETCH(int, chip);
        QFETCH(QStringList, titles);
        QFETCH(QList<int>, counts);
        QFETCH(QString, first);
        QFETCH(QString, last);
        OptionByteImage image = OptionByteImage::DefaultsFor(static_cast<std::uint16_t>(chip));
        OptionBytesDialog window(image, static_cast<std::uint16_t>(chip));
        QTreeWidget* tree = window.Grid().Tree();

        QCOMPARE(tree->headerItem()->text(0), QStringLiteral("Name"));
        QCOMPARE(tree->headerItem()->text(1), QStringLiteral("Function"));
        QCOMPARE(tree->topLevelItemCount(), titles.size());
        QCOMPARE(window.GroupCount(), titles.size());
        for (int g = 0; g < titles.size(); ++g) {
            QCOMPARE(tree->topLevelItem(g)->text(0), titles[g]);
            QCOMPARE(window.GroupTitle(g), titles[g]);
            QVERIFY(tree->topLevelItem(g)->isExpanded());
            QCOMPARE(tree->topLevelItem(g)->childCount(), counts[g]);
            QCOMPARE(window.FieldCount(g), counts[g]);
        }
        // The flat index has to run through the groups in drawing order: 0 is the first row of the
        // first group and FieldCount() - 1 the last row of the last.
        QCOMPARE(FieldItem(window, 0)->text(0), first);
        QCOMPARE(FieldItem(window, window.FieldCount() - 1)->text(0), last);

        // Every row shows its field's name and the text decoded from the image.
        int index = 0;
        // The index is not reset between groups, so this also proves that decoding yields the
        // fields in the order in which the grid numbers them.
        for (const velm::OptionGroup& group : velm::DecodeOptionFields(image, static_cast<std::uint16_t>(chip))) {
            for (const velm::OptionField& field : group.fields) {
                QTreeWidgetItem* item = FieldItem(window, index);
                QVERIFY(item);
                QCOMPARE(item->text(0), QString::fromStdString(field.name));
                QCOMPARE(item->text(1), QString::fromStdString(field.text));
                QCOMPARE(window.FieldText(index), item->text(1));
                QVERIFY(!window.IsFieldModified(index));
                QVERIFY(!IsDrawnBold(item));
                ++index;
            }
        }
        // Catches surplus fields in the dialog, which the loop over the decoded ones would never
        // reach.
        QCOMPARE(window.FieldCount(), index);
    }

    void PlacesGridAndButtonsInDialogUnits_data() { AddModels(); }

    // The window is shown first so that its layout is final before any geometry is read.
    void PlacesGridAndButtonsInDialogUnits()
    {
        QFETCH(int, chip);
        OptionByteImage image = OptionByteImage::DefaultsFor(static_cast<std::uint16_t>(chip));
        OptionBytesDialog window(image, static_cast<std::uint16_t>(chip));
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // The expected sizes are computed from the 9-point dialog font, so they follow the font
        // metrics of the machine instead of being fixed pixel counts.
        const velm::qt::DialogUnits units(velm::qt::MakeDialogFont(9));

        QCOMPARE(window.windowTitle(), QStringLiteral("Option Bytes"));
        QCOMPARE(window.size(), QSize(units.X(273), units.Y(276)));
        QPushButton* ok = Button(window, 1);
        QPushButton* cancel = Button(window, 2);
        QVERIFY(ok && cancel);
        QCOMPARE(ok->text(), QStringLiteral("OK"));
        QCOMPARE(cancel->text(), QStringLiteral("Cancel"));
        QVERIFY(ok->isDefault());
        QVERIFY(!cancel->isDefault());
        // The buttons sit symmetrically in the width of 273 units: OK starts 35 units from the
        // left, and Cancel ends at 188 + 50 = 238, which is 35 from the right.
        QCOMPARE(ok->geometry(), units.Rect(35, 255, 50, 14));
        QCOMPARE(cancel->geometry(), units.Rect(188, 255, 50, 14));

        const QRect grid = window.Grid().geometry();
        // Unlike the buttons, the grid is placed in pixels: a margin of 5 at the left, top and
        // right, and a height 50 less than the window's. As it starts at 5, a band of 45 pixels
        // remains below it.
        QCOMPARE(grid, QRect(5, 5, window.width() - 10, window.height() - 50));
        QVERIFY(grid.bottom() < ok->geometry().top()); // the band below stays free for the buttons
        QTreeWidget* tree = window.Grid().Tree();
        // The name column takes a quarter of the viewport, the width left inside the tree's frame
        // and any vertical scroll bar, and not of the tree itself.
        QCOMPARE(tree->columnWidth(0), tree->viewport()->width() / 4);
    }

    void EditorsOfferTheChoicesAndTypingOnlyForWrp_data() { AddModels(); }

    // Opens the editor of every field in turn and compares it with the decoded field: the same
    // choices in the same order, the current text, and whether typing is allowed. It then tries a
    // text that is on no list, which a list-only field must refuse.
    void EditorsOfferTheChoicesAndTypingOnlyForWrp()
    {
        QFETCH(int, chip);
        OptionByteImage image = OptionByteImage::DefaultsFor(static_cast<std::uint16_t>(chip));
        OptionBytesDialog window(image, static_cast<std::uint16_t>(chip));
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        int index = 0;
        for (const velm::OptionGroup& group : velm::DecodeOptionFields(image, static_cast<std::uint16_t>(chip))) {
            for (const velm::OptionField& field : group.fields) {
                QComboBox* combo = OpenEditor(window, index);
                // The message names the field, since one row of the table covers all the fields of
                // a model.
                QVERIFY2(combo, qPrintable(window.FieldName(index)));
                QStringList offered;
                for (int i = 0; i < combo->count(); ++i)
                    offered << combo->itemText(i);
                QStringList expected;
                for (const std::string& choice : field.choices)
                    expected << QString::fromStdString(choice);
                QCOMPARE(offered, expected);
                QCOMPARE(combo->currentText(), QString::fromStdString(field.text));
                QCOMPARE(combo->isEditable(), field.acceptsTypedText);
                // Ties the flag to the names, so a field outside the WRP group that started to
                // accept free text would fail here even if grid and decoder agreed.
                QCOMPARE(field.acceptsTypedText, window.FieldName(index).startsWith(QStringLiteral("WRP[")));

                // Read before the attempt, because a refused text must leave the old value in
                // place, not an empty one.
                const QString before = window.FieldText(index);
                QCOMPARE(window.SetFieldText(index, QStringLiteral("typed text")), field.acceptsTypedText);
                QCOMPARE(window.FieldText(index), field.acceptsTypedText ? QStringLiteral("typed text") : before);
                ++index;
            }
        }
    }

    // Each row picks one choice and gives the complete 32-bit word expected after OK. The low half
    // holds the option bits and the high half their complement, so a single changed option shows
    // up in both.
    void OkWritesTheChosenText_data()
    {
        QTest::addColumn<int>("chip");
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("offset");
        QTest::addColumn<uint>("word");
        // Bit 11 is clear in the low half 0xD0AA, and its complement 0x2F55 forms the high half.
        QTest::newRow("VelmA100 IWDG_SW") << kA100 << "IWDG_SW" << "0: hardware watchdog" << 0 << 0x2F55D0AAu;
        // The text's leading 011 lands in bits 15 to 13: the low half 0x601F begins with binary
        // 011, and the high half is 0x9FE0.
        QTest::newRow("VelmA100 BOR_LEV") << kA100 << "BOR_LEV"
                                          << "011 : rise threshold is 2.4V, descent threshold is 2.3V" << 8
                                          << 0x9FE0601Fu;
        // SDK_END shares the word at offset 8 with BOR_LEV, so the two rows also show that
        // changing one of them keeps the other's bits.
        QTest::newRow("VelmA100 SDK_END") << kA100 << "SDK_END" << "0x00003FFF" << 8 << 0xFCE0031Fu;
        // Entry 15 is bit 15, and 0 means protected: the low half becomes 0x7FFF and its
        // complement 0x8000. Offset 24 is word 24 / 4 = 6.
        QTest::newRow("VelmA100 WRP[15]") << kA100 << "WRP[15]" << "0: Write Protection" << 24 << 0x80007FFFu;
        // RDP fills the low byte, here 0x55; the matching byte of the upper half becomes 0xAA.
        QTest::newRow("VelmB200 RDP") << kB200 << "RDP" << "0x55: level 1, read protection active" << 0
                                      << 0x8FAA7055u;
        // Against the RDP row above, the second byte goes from 0x70 to 0x30, so only bit 14 is
        // cleared there, while RDP itself stays at 0xAA.
        QTest::newRow("VelmB200 nRST_STDBY") << kB200 << "nRST_STDBY"
                                             << "0: reset generated when entering Standby mode" << 0 << 0xCF5530AAu;
    }

    // The result is checked twice: all bytes against EncodeOptionFields, and one word against a
    // literal. The literal is needed because the dialog and the encoder could share a mistake that
    // comparing them would hide.
    void OkWritesTheChosenText()
    {
        QFETCH(int, chip);
        QFETCH(QString, field);
        QFETCH(QString, text);
        QFETCH(int, offset);
        QFETCH(uint, word);
        const auto chipId = static_cast<std::uint16_t>(chip);
        // A separate copy, because OK writes into the image handed to the dialog and the expected
        // result has to start from the old values.
        const OptionByteImage defaults = OptionByteImage::DefaultsFor(chipId);
        OptionByteImage image = defaults;
        OptionBytesDialog window(image, chipId);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        // Pick the text in the value cell's drop-down, as the user does.
        const int index = FieldIndex(window, field);
        QComboBox* combo = OpenEditor(window, index);
        QVERIFY(combo);
        // For a text that is not offered, findText returns -1 and the selection is cleared; the
        // comparison below then reports it. That comparison also requires the choice to reach the
        // field at once, with the editor still open.
        combo->setCurrentIndex(combo->findText(text));
        QCOMPARE(window.FieldText(index), text);
        QTest::mouseClick(Button(window, 1), Qt::LeftButton);
        QCOMPARE(window.result(), int(QDialog::Accepted));

        // The encoder takes one flat list with a text for each field, in group order, so every
        // unchanged field has to be listed as well.
        std::vector<std::string> texts;
        for (const velm::OptionGroup& group : velm::DecodeOptionFields(defaults, chipId)) {
            for (const velm::OptionField& f : group.fields)
                texts.push_back(f.name == field.toStdString() ? text.toStdString() : f.text);
        }
        OptionByteImage expected = defaults;
        velm::EncodeOptionFields(expected, chipId, texts);
        QCOMPARE(Bytes(image), Bytes(expected));
        QCOMPARE(image.Word(static_cast<std::size_t>(offset) / 4), std::uint32_t{word});

        // The next opening starts from the values of this OK, none marked.
        OptionBytesDialog again(image, chipId);
        QCOMPARE(again.FieldText(index), text);
        for (int i = 0; i < again.FieldCount(); ++i)
            QVERIFY(!again.IsFieldModified(i));
    }

    // The byte offsets of the words that hold fields: three for VelmA100, two for VelmB200.
    void OkWithoutChangeRewritesComplementHalves_data()
    {
        QTest::addColumn<int>("chip");
        QTest::addColumn<QList<int>>("words");
        QTest::newRow("VelmA100") << kA100 << QList<int>{0, 8, 24};
        QTest::newRow("VelmB200") << kB200 << QList<int>{0, 12};
    }

    // Spoils the complement half of each field word and presses OK without editing anything. The
    // data bytes and the bytes outside the field words must come through unchanged, while the
    // complements are computed anew.
    void OkWithoutChangeRewritesComplementHalves()
    {
        QFETCH(int, chip);
        QFETCH(QList<int>, words);
        const auto chipId = static_cast<std::uint16_t>(chip);
        OptionByteImage image = OptionByteImage::DefaultsFor(chipId);
        for (int o : words) {
            image.bytes[static_cast<std::size_t>(o) + 2] = 0x12;
            image.bytes[static_cast<std::size_t>(o) + 3] = 0x34;
        }
        image.bytes[4] = 0x5A; // belongs to no field: carried as it is
        // Copied after the damage, so the stray 0x5A is part of the expected result and only the
        // complement bytes are corrected.
        OptionByteImage expected = image;
        for (int o : words) {
            const auto at = static_cast<std::size_t>(o);
            // The operator ~ works on a promoted int, so the cast is needed to get back to one
            // byte: ~0xAA is 0xFFFFFF55, which is cut to 0x55.
            expected.bytes[at + 2] = static_cast<std::uint8_t>(~expected.bytes[at]);
            expected.bytes[at + 3] = static_cast<std::uint8_t>(~expected.bytes[at + 1]);
        }

        OptionBytesDialog window(image, chipId);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTest::mouseClick(Button(window, 1), Qt::LeftButton);
        QCOMPARE(window.result(), int(QDialog::Accepted));
        QCOMPARE(Bytes(image), Bytes(expected));
    }

    // Crosses the three ways of leaving with both models. The same text names the row and tells
    // the test which way to take.
    void RejectLeavesTheImageUntouched_data()
    {
        QTest::addColumn<int>("chip");
        QTest::addColumn<QString>("how");
        for (const char* how : {"Cancel", "Escape", "close box"}) {
            QTest::addRow("VelmA100 %s", how) << kA100 << QString::fromLatin1(how);
            QTest::addRow("VelmB200 %s", how) << kB200 << QString::fromLatin1(how);
        }
    }

    // The dialog must hold its edits back and must not tidy the image either. The image is
    // therefore made inconsistent first, and both the first and the last field are changed before
    // leaving.
    void RejectLeavesTheImageUntouched()
    {
        QFETCH(int, chip);
        QFETCH(QString, how);
        const auto chipId = static_cast<std::uint16_t>(chip);
        // Inconsistent halves too, which OK would have mended.
        OptionByteImage image = OptionByteImage::DefaultsFor(chipId);
        // Byte 2 is the complement of byte 0. The default there is 0xAA, so a consistent image
        // would hold 0x55.
        image.bytes[2] = 0x00;
        const OptionByteImage before = image;

        OptionBytesDialog window(image, chipId);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // Both edits must be accepted, otherwise there would be nothing to discard and the test
        // would pass without proving anything.
        QVERIFY(window.SetFieldText(0, QStringLiteral("0x55: level 1, read protection active")));
        QVERIFY(window.SetFieldText(window.FieldCount() - 1, QStringLiteral("0: Write Protection")));
        if (how == QLatin1String("Cancel")) {
            QTest::mouseClick(Button(window, 2), Qt::LeftButton);
        } else if (how == QLatin1String("Escape")) {
            // The key goes to the tree, not to the dialog, so the grid has to let Escape through
            // for the dialog to be rejected.
            window.Grid().Tree()->setFocus();
            QTest::keyClick(window.Grid().Tree(), Qt::Key_Escape);
        } else {
            // Closing the window from code stands in for its close box, and close() returns true
            // only if the window accepted it.
            QVERIFY(window.close());
        }
        QVERIFY(!window.isVisible());
        QCOMPARE(window.result(), int(QDialog::Rejected));
        QCOMPARE(Bytes(image), Bytes(before));
    }

    // Only the exact text "1: No Write Protection" leaves an entry open. Different case, a lone
    // digit or a trailing blank each make it protected, so a typing slip errs towards protection.
    void TypedWrpTextIsProtectedUnlessExactlyUnprotected_data()
    {
        QTest::addColumn<int>("chip");
        QTest::addColumn<QString>("field");
        QTest::addColumn<int>("offset");
        QTest::addColumn<int>("bit");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("isProtected");
        QTest::newRow("exact text") << kA100 << "WRP[3]" << 24 << 3 << "1: No Write Protection" << false;
        QTest::newRow("other case") << kA100 << "WRP[3]" << 24 << 3 << "1: no write protection" << true;
        // An editable combo box may complete "1" to the full choice by itself, which would turn
        // this entry into an unprotected one.
        QTest::newRow("digit only") << kA100 << "WRP[3]" << 24 << 3 << "1" << true;
        QTest::newRow("free text") << kA100 << "WRP[15]" << 24 << 15 << "leave me open" << true;
        QTest::newRow("trailing blank") << kB200 << "WRP[11]" << 12 << 11 << "1: No Write Protection " << true;
        QTest::newRow("VelmB200 exact") << kB200 << "WRP[0]" << 12 << 0 << "1: No Write Protection" << false;
    }

    // Types through real key events instead of SetFieldText, so the line edit, any completion and
    // the commit to the field all take part.
    void TypedWrpTextIsProtectedUnlessExactlyUnprotected()
    {
        QFETCH(int, chip);
        QFETCH(QString, field);
        QFETCH(int, offset);
        QFETCH(int, bit);
        QFETCH(QString, typed);
        QFETCH(bool, isProtected);
        const auto chipId = static_cast<std::uint16_t>(chip);
        OptionByteImage image = OptionByteImage::DefaultsFor(chipId); // all entries unprotected
        OptionBytesDialog window(image, chipId);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        const int index = FieldIndex(window, field);
        QComboBox* combo = OpenEditor(window, index);
        QVERIFY(combo && combo->isEditable());
        QLineEdit* edit = combo->lineEdit();
        // Selects and deletes the old text first; otherwise the typed characters would be added to
        // the current choice.
        edit->setFocus();
        QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(edit, Qt::Key_Backspace);
        QTest::keyClicks(edit, typed);
        QCOMPARE(window.FieldText(index), typed); // stored as typed, nothing completed
        QTest::mouseClick(Button(window, 1), Qt::LeftButton);
        QCOMPARE(window.result(), int(QDialog::Accepted));

        // Read after OK, since the image does not change before that.
        const std::uint32_t word = image.Word(static_cast<std::size_t>(offset) / 4);
        // A cleared bit means protected. With WRP[3] as the only protected entry the low half is
        // 0xFFF7, and bit 3 reads 0.
        QCOMPARE(((word >> bit) & 1u) == 0, isProtected);
        // The upper half must be the complement of the lower 16 bits: for 0xFFF7 that is 0x0008.
        // The mask drops the inverted upper half.
        QCOMPARE(word >> 16, ~word & 0xFFFFu);
    }

    // Each text must differ from the model's default, or the field would not count as modified.
    // The last row covers free text, which is on no list.
    void ChangedValueIsBoldUntilSetBack_data()
    {
        QTest::addColumn<int>("chip");
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("text");
        QTest::newRow("VelmA100 nBOOT1") << kA100 << "nBOOT1" << "0: boot from SRAM when BOOT0=1";
        QTest::newRow("VelmA100 SDK_STRT") << kA100 << "SDK_STRT" << "0x00000000";
        QTest::newRow("VelmB200 typed WRP") << kB200 << "WRP[5]" << "protect";
    }

    // The window is never shown: the bold mark is data on the tree item and can be read without
    // painting.
    void ChangedValueIsBoldUntilSetBack()
    {
        QFETCH(int, chip);
        QFETCH(QString, field);
        QFETCH(QString, text);
        OptionByteImage image = OptionByteImage::DefaultsFor(static_cast<std::uint16_t>(chip));
        OptionBytesDialog window(image, static_cast<std::uint16_t>(chip));
        const int index = FieldIndex(window, field);
        const QString original = window.FieldText(index);

        QVERIFY(window.SetFieldText(index, text));
        QVERIFY(window.IsFieldModified(index));
        // Goes through every row, so the changed one has to be bold and all the others must stay
        // plain.
        for (int i = 0; i < window.FieldCount(); ++i)
            QCOMPARE(IsDrawnBold(FieldItem(window, i)), i == index);

        // Modified means different from the value at opening, not touched since then, so restoring
        // the original text must clear the mark.
        QVERIFY(window.SetFieldText(index, original));
        QVERIFY(!window.IsFieldModified(index));
        QVERIFY(!IsDrawnBold(FieldItem(window, index)));
    }

    // Covers a bit range, single bits, and WRP entries, whose second line gives the address range.
    // The address in brackets is not a base plus the image offset: BOR_LEV is at offset 8 but
    // shows 0x40022024.
    void DescriptionAreaShowsTheSelectedField_data()
    {
        QTest::addColumn<int>("chip");
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("description");
        QTest::newRow("VelmA100 RDP") << kA100 << "RDP" << "[Bits 7...0] RW (@ 0x40022020) desc RDP";
        QTest::newRow("VelmA100 IWDG_SW") << kA100 << "IWDG_SW" << "[Bits 11] RW (@ 0x40022020) desc IWDG_SW";
        QTest::newRow("VelmA100 BOR_LEV") << kA100 << "BOR_LEV" << "[Bits 15...13] RW (@ 0x40022024) desc BOR_LEV";
        // One VelmA100 entry covers 0x2000 bytes, so entry 15 starts at 0x08000000 + 15 * 0x2000 =
        // 0x0801E000.
        QTest::newRow("VelmA100 WRP[15]") << kA100 << "WRP[15]"
                                          << "[Bits 15] RW (@ 0x4002202C) desc WRP\nWRP address: 0x0801E000~0x0801FFFF";
        QTest::newRow("VelmB200 IWDG_SW") << kB200 << "IWDG_SW" << "[Bits 12] RW (@ 0x40022020) desc IWDG_SW";
        // One VelmB200 entry covers 0x8000 bytes, so entry 11 starts at 0x08000000 + 11 * 0x8000 =
        // 0x08058000.
        QTest::newRow("VelmB200 WRP[11]") << kB200 << "WRP[11]"
                                          << "[Bits 11] RW (@ 0x4002202C) desc WRP\nWRP address: 0x08058000~0x0805FFFF";
    }

    // The window is shown because the clipping checks at the end need the labels' final sizes.
    void DescriptionAreaShowsTheSelectedField()
    {
        QFETCH(int, chip);
        QFETCH(QString, field);
        QFETCH(QString, description);
        OptionByteImage image = OptionByteImage::DefaultsFor(static_cast<std::uint16_t>(chip));
        OptionBytesDialog window(image, static_cast<std::uint16_t>(chip));
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // The labels are found by object name, so renaming them in the grid makes this lookup
        // return null.
        QLabel* name = window.findChild<QLabel*>(QStringLiteral("descriptionName"));
        QLabel* text = window.findChild<QLabel*>(QStringLiteral("descriptionText"));
        QVERIFY(name && text);

        const int index = FieldIndex(window, field);
        // Description() answers for any index without a selection; the labels follow only when the
        // tree's current item changes.
        QCOMPARE(window.Description(index), description);
        window.Grid().Tree()->setCurrentItem(FieldItem(window, index), 0);
        QCOMPARE(name->text(), field);
        QCOMPARE(text->text(), description);
        QCOMPARE(window.Grid().ShownDescription(), description);

        // Nothing of it is clipped: every line fits the width, all lines the height.
        const QRect room = text->contentsRect();
        for (const QString& line : description.split(QLatin1Char('\n')))
            QVERIFY(text->fontMetrics().horizontalAdvance(line) <= room.width());
        QVERIFY(text->heightForWidth(text->width()) <= text->height());
        QVERIFY(text->isVisible());
    }

    void SavesScreenshots_data()
    {
        QTest::addColumn<int>("chip");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("selected");
        QTest::newRow("VelmA100") << kA100 << "option-bytes-VelmA100" << "BOR_LEV";
        QTest::newRow("VelmB200") << kB200 << "option-bytes-VelmB200" << "WRP[2]";
    }

    // Has no picture to compare with: it passes when the dialog can be set up in this state and
    // the image saved under the row's name.
    void SavesScreenshots()
    {
        QFETCH(int, chip);
        QFETCH(QString, name);
        QFETCH(QString, selected);
        OptionByteImage image = OptionByteImage::DefaultsFor(static_cast<std::uint16_t>(chip));
        OptionBytesDialog window(image, static_cast<std::uint16_t>(chip));
        // One changed value, to show how it is marked.
        QVERIFY(window.SetFieldText(1, QStringLiteral("0: hardware watchdog")));
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.SelectField(FieldIndex(window, selected));
        QVERIFY(!velm::uitest::SaveScreenshot(window, name).isEmpty());
    }
};

// Supplies main() with an application object. The .moc include below is needed because the
// Q_OBJECT class is defined in this .cpp file.
QTEST_MAIN(OptionBytesDialogTest)
#include "OptionBytesDialogTest.moc"
