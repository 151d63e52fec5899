// SPDX-License-Identifier: Apache-2.0
// The address dialog ("Set addr and size:"): its fields come in as the
// form's proposal and go back into it as read on OK; Cancel leaves the form
// alone.

#include "dialog/AddressSizeForm.h"
#include "qt/AddressSizeDialog.h"

#include <QLineEdit>
#include <QtTest>

using velm::qt::AddressSizeDialog;

// Plays the user's part on a dialog built over a form holding 0x08000000 and 0x4000. InitFields
// must first show both as eight hex digits; the row's texts then replace them, accept or reject
// ends the dialog, and the form itself is read back. The dialog is never shown, so no event loop
// is needed.
class AddressSizeDialogTest : public QObject {
    Q_OBJECT

private slots:
    void fieldsComeInAsTheProposalAndGoOutAsRead_data()
    {
        QTest::addColumn<QString>("addressText");
        QTest::addColumn<QString>("sizeText");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<uint>("address");
        QTest::addColumn<uint>("size");
        QTest::newRow("proposal kept") << QString() << QString() << true << 0x08000000u << 0x4000u;
        QTest::newRow("typed with prefix") << "0x08004000" << " 200" << true << 0x08004000u << 0x200u;
        // Unreadable text is no error: "zz" reads as 0, and "-1" wraps to the largest 32-bit
        // value.
        QTest::newRow("junk and -1") << "zz" << "-1" << true << 0u << 0xFFFFFFFFu;
        QTest::newRow("cancel keeps the form") << "1234" << "10" << false << 0x08000000u << 0x4000u;
    }

    void fieldsComeInAsTheProposalAndGoOutAsRead()
    {
        QFETCH(QString, addressText);
        QFETCH(QString, sizeText);
        QFETCH(bool, ok);
        QFETCH(uint, address);
        QFETCH(uint, size);
        velm::dialog::AddressSizeForm form(0x08000000, 0x4000);
        AddressSizeDialog dialog(form);
        dialog.InitFields();
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Set addr and size:"));
        QCOMPARE(dialog.AddressEdit()->text(), QStringLiteral("08000000"));
        QCOMPARE(dialog.SizeEdit()->text(), QStringLiteral("00004000"));
        // A null QString, as in the first row, means the proposal is left untouched; an empty but
        // non-null one would be typed in and clear the field.
        if (!addressText.isNull())
            dialog.AddressEdit()->setText(addressText);
        if (!sizeText.isNull())
            dialog.SizeEdit()->setText(sizeText);
        if (ok)
            dialog.accept();
        else
            dialog.reject();
        QCOMPARE(uint(form.Address()), address);
        QCOMPARE(uint(form.Size()), size);
    }
};

QTEST_MAIN(AddressSizeDialogTest)
#include "AddressSizeDialogTest.moc"
