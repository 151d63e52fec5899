// The address dialog ("Set addr and size:"): its fields come in as the
// proposal and go out as read on OK; Cancel leaves the members alone.

#include "qt/AddressSizeDialog.h"

#include <QLineEdit>
#include <QtTest>

using velm::qt::AddressSizeDialog;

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
        QTest::newRow("junk and -1") << "zz" << "-1" << true << 0u << 0xFFFFFFFFu;
        QTest::newRow("cancel keeps members") << "1234" << "10" << false << 0x08000000u << 0x4000u;
    }

    void fieldsComeInAsTheProposalAndGoOutAsRead()
    {
        QFETCH(QString, addressText);
        QFETCH(QString, sizeText);
        QFETCH(bool, ok);
        QFETCH(uint, address);
        QFETCH(uint, size);
        AddressSizeDialog dialog;
        dialog.address = 0x08000000;
        dialog.size = 0x4000;
        dialog.InitFields();
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Set addr and size:"));
        QCOMPARE(dialog.AddressEdit()->text(), QStringLiteral("08000000"));
        QCOMPARE(dialog.SizeEdit()->text(), QStringLiteral("00004000"));
        if (!addressText.isNull())
            dialog.AddressEdit()->setText(addressText);
        if (!sizeText.isNull())
            dialog.SizeEdit()->setText(sizeText);
        if (ok)
            dialog.accept();
        else
            dialog.reject();
        QCOMPARE(uint(dialog.address), address);
        QCOMPARE(uint(dialog.size), size);
    }
};

QTEST_MAIN(AddressSizeDialogTest)
#include "AddressSizeDialogTest.moc"
