// The main window offscreen against virtual chips: jobs from the buttons,
// outcome colours, the device list and its selection rule, deferred refresh
// and close while a job runs, the command-line start, the log pane.
#include "support/UiTestSupport.h"

#include "device/ResultCode.h"
#include "optionbytes/OptionFields.h"
#include "sim/SimBus.h"
#include "target/ModelTable.h"
#include "ui/ControlId.h"
#include "ui/DialogUnits.h"
#include "ui/HcComboBox.h"
#include "ui/OptionBytesDlg.h"
#include "ui/SetAddrSizeDlg.h"
#include "ui/VelmVovOvavDlg.h"
#include "ui/XProgressCtrl.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QFileDialog>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTextCursor>
#include <QWheelEvent>
#include <QtTest>

#include <fstream>
#include <functional>
#include <memory>

using namespace velm;
using velm::ui::CVelmVovOvavDlg;
using velm::ui::FindControl;

namespace {

// Plain ints, because StartJob is called with them and Context().jobKind is compared with them.
constexpr int kDownload = static_cast<int>(Operation::TargetDownload);
constexpr int kUpload = static_cast<int>(Operation::TargetReadData);
const QString kBlinky = QStringLiteral(VELM_EXAMPLES_DIR "/blinky-velma100.hex");
constexpr int kJobTimeoutMs = 60000;

// EnabledControls reports ids in this order and the tests compare whole lists, so the order is
// part of the expectation. The file field 1004 is left out.
const QList<int> kJobControls{1000, 1005, 1016, 1017, 1015, 1010, 1009, 1014, 1012, 1001, 1003, 1002};

// The value is a position in the device list, not a USB index. A window picks it up when it fills
// its list, so the tests write it before Open or before a device change is handled. The store is
// written out when it goes out of scope.
void WriteUsbPort(int value)
{
    QSettings store(QStringLiteral("Local AppWizard-Generated Applications"), QStringLiteral("VelmVovOvav"));
    store.setValue(QStringLiteral("Settings/UsbPort"), value);
}

QStringList Entries(const CVelmVovOvavDlg& dlg)
{
    QStringList texts;
    for (int i = 0; i < dlg.DeviceList()->count(); ++i)
        texts << dlg.DeviceList()->itemText(i);
    return texts;
}

// Which job controls are enabled: the ids of those that are.
QList<int> EnabledControls(const CVelmVovOvavDlg& dlg)
{
    QList<int> enabled;
    for (int id : kJobControls) {
        if (FindControl<QWidget>(&dlg, id)->isEnabled())
            enabled << id;
    }
    return enabled;
}

QColor Background(const CVelmVovOvavDlg& dlg) { return dlg.Progress()->backgroundColor; }

// The chip's flash over the loaded image's range equals the image.
bool ChipHoldsImage(const sim::VirtualChip& chip, ProgrammingContext& context)
{
    // Index 0 of the image buffer stands for imageBase, so the same offset is added to the address
    // on one side and to the buffer on the other.
    const auto flash = chip.Peek(context.imageBase + context.imageOffset, context.imageSize);
    return std::equal(flash.begin(), flash.end(), context.imageBuffer->begin() + context.imageOffset);
}

// Runs `fn` with the modal dialog once one is open, and again on later ticks
// for as long as a modal stays open after it: a dialog that did not close yet
// (a file dialog still loading its folder) or another than the one `fn` waits
// for. A job's dialogs open in a nested event loop, so this is how a test
// acts while the job waits in one.
void WhenModal(std::function<void(QWidget*)> fn)
{
    // The timer has no parent and deletes itself once the dialog is gone, so the caller has
    // nothing to keep. Whatever fn captures by reference must live until then.
    auto* timer = new QTimer;
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, fn = std::move(fn)] {
        // A guarded pointer, since fn may close the dialog and have it destroyed before the check
        // that follows.
        QPointer<QWidget> modal = QApplication::activeModalWidget();
        if (!modal)
            return;
        timer->stop(); // fn may wait in an event loop of its own
        fn(modal);
        if (modal && modal->isVisible())
            timer->start();
        else
            timer->deleteLater();
    });
    timer->start();
}

} // namespace

// Qt Test runs each private slot as a test of its own, with init before and cleanup after it, so
// every test has a new bus and window. Controls are looked up by number: 1000 is the device list,
// 1001 Run to App, 1002 Download, 1003 Upload, 1004 the file field and 1005 open; 1009, 1010, 1012
// and 1014 are tick boxes, and 1015 to 1017 the erase choices.
class MainWindowTest : public QObject {
    Q_OBJECT

private slots:
    // No window is made here, because tests first attach chips and write settings that the window
    // is to find at start-up.
    void init()
    {
        settings_ = std::make_unique<uitest::TempSettings>();
        bus_ = std::make_unique<sim::SimBus>();
    }

    // The window goes first because it works on the bus, and the settings go last.
    void cleanup()
    {
        dlg_.reset();
        bus_.reset();
        settings_.reset();
    }

    void freshStartShowsTheTemplate()
    {
        bus_->Attach(kVelmA100ChipId);
        Open();
        QCOMPARE(dlg_->windowTitle(), QStringLiteral("Velm Dfu Tool V1.1.1"));
        struct Expected {
            int id;
            const char* text;
        };
        for (const Expected& e : {Expected{1001, "Run to App"}, {1005, "open"}, {1002, "Download"}, {1003, "Upload"}}) {
            auto* b = FindControl<QPushButton>(dlg_.get(), e.id);
            QVERIFY2(b, qPrintable(QString::number(e.id)));
            QCOMPARE(b->text(), QString::fromLatin1(e.text));
            // A default button would take Enter pressed in another control, which has to accept
            // the dialog instead (see enterWhenIdle).
            QVERIFY(!b->isDefault());
        }
        for (const Expected& e : {Expected{1012, "Run to App"}, {1009, "Verify"}, {1010, "Program"}, {1014, "Option Bytes"}})
            QCOMPARE(FindControl<QCheckBox>(dlg_.get(), e.id)->text(), QString::fromLatin1(e.text));
        for (const Expected& e : {Expected{1015, "Do not Erase"}, {1016, "Erase Full Chip"}, {1017, "Erase Sectors"}})
            QCOMPARE(FindControl<QRadioButton>(dlg_.get(), e.id)->text(), QString::fromLatin1(e.text));
        QStringList frames;
        for (auto* g : dlg_->findChildren<QGroupBox*>())
            frames << g->title();
        // Sorted so that the comparison does not depend on the order in which the frames were
        // created; the frame without a title comes first.
        frames.sort();
        QCOMPARE(frames, (QStringList{QString(), "APP File", "App Function", "Download Function"}));

        // Start-up choices: erase sectors, program and verify on, the rest off.
        QCOMPARE(dlg_->EraseChoice(), 2);
        QVERIFY(FindControl<QCheckBox>(dlg_.get(), 1010)->isChecked());
        QVERIFY(FindControl<QCheckBox>(dlg_.get(), 1009)->isChecked());
        QVERIFY(!FindControl<QCheckBox>(dlg_.get(), 1014)->isChecked());
        QVERIFY(!FindControl<QCheckBox>(dlg_.get(), 1012)->isChecked());
        QCOMPARE(dlg_->Context().chipId, kVelmA100ChipId);

        // Placed in dialog units of the dialog font.
        const ui::DialogUnits du(dlg_->font());
        // Converting the expected units with the window's own font keeps the check valid for
        // whatever font the platform supplies.
        QCOMPARE(FindControl<QWidget>(dlg_.get(), 1013)->geometry(), du.Rect(13, 123, 246, 125));
        QCOMPARE(FindControl<QWidget>(dlg_.get(), 1011)->geometry(), du.Rect(13, 251, 246, 14));
        QCOMPARE(dlg_->size(), QSize(du.X(273), du.Y(276)));

        // Tab order follows the template: device list, Run to App, file field, open, ...
        QList<int> order;
        QWidget* w = FindControl<QWidget>(dlg_.get(), 1000);
        // The focus chain also holds widgets without a control id and ones that Tab does not
        // reach, so the inner loop steps over them. Fourteen steps match the fourteen ids expected
        // below.
        for (int i = 0; i < 14; ++i, w = w->nextInFocusChain()) {
            while (w->property(ui::kControlIdProperty).isNull() || !(w->focusPolicy() & Qt::TabFocus))
                w = w->nextInFocusChain();
            order << w->property(ui::kControlIdProperty).toInt();
        }
        QCOMPARE(order, (QList<int>{1000, 1001, 1004, 1005, 1013, 1002, 1003, 1012, 1009, 1010, 1014, 1015, 1016, 1017}));
        QVERIFY(!uitest::SaveScreenshot(*dlg_, QStringLiteral("main-idle")).isEmpty());
    }

    void downloadFromButtonPasses()
    {
        auto chip = bus_->Attach(kVelmA100ChipId);
        Open();
        QVERIFY(dlg_->LoadImage(kBlinky));
        QCOMPARE(FindControl<QLineEdit>(dlg_.get(), 1004)->text(), kBlinky);

        // The spy is connected before the click, so that a job that ends quickly cannot be missed.
        QSignalSpy finished(dlg_.get(), &CVelmVovOvavDlg::JobFinished);
        QTest::mouseClick(FindControl<QPushButton>(dlg_.get(), 1002), Qt::LeftButton);
        QVERIFY(finished.wait(kJobTimeoutMs));
        QCOMPARE(finished.front().front().toUInt(), rc::Ok);

        QCOMPARE(dlg_->Progress()->Caption(), QStringLiteral("PASS"));
        QCOMPARE(Background(*dlg_), QColor(0, 155, 0));
        // The bar is back at 0 after the job; the caption and the colour carry the outcome.
        QCOMPARE(dlg_->Progress()->value(), 0);
        QVERIFY(ChipHoldsImage(*chip, dlg_->Context()));
        const QStringList lines = dlg_->LogText().split(QLatin1Char('\n'));
        QVERIFY(lines.front().startsWith(QStringLiteral("Start TargetDownload at ")));
        // Log entries end in a line feed, so the split leaves an empty last item and the last
        // entry is the one before it.
        QVERIFY(lines.at(lines.size() - 2).startsWith(QStringLiteral("TargetDownload finished at ")));
        QCOMPARE(EnabledControls(*dlg_), kJobControls);
        QVERIFY(dlg_->isVisible()); // no command line: the window stays
        QVERIFY(!uitest::SaveScreenshot(*dlg_, QStringLiteral("main-pass")).isEmpty());
    }

    // The corrupt byte lies at 0x08000104, inside the loaded image, so the job has to fail on
    // comparing the contents and name that very address.
    void failingJobEndsRed()
    {
        auto chip = bus_->Attach(kVelmA100ChipId);
        Open();
        QVERIFY(dlg_->LoadImage(kBlinky));
        chip->SetCorruptByte(0x08000104);

        QSignalSpy finished(dlg_.get(), &CVelmVovOvavDlg::JobFinished);
        FindControl<QPushButton>(dlg_.get(), 1002)->click();
        QVERIFY(finished.wait(kJobTimeoutMs));
        const ResultCode result = finished.front().front().toUInt();
        QCOMPARE(result, rc::Mismatch);

        // Built from pointer and size, so the conversion does not depend on a terminating zero.
        const QString message = QString::fromUtf8(ResultMessage(result).data(), ResultMessage(result).size());
        QCOMPARE(dlg_->Progress()->Caption(), message);
        QCOMPARE(Background(*dlg_), QColor(255, 0, 0));
        const QStringList lines = dlg_->LogText().split(QLatin1Char('\n'));
        // The log is read upwards from this line: the result message stands directly above it, and
        // the mismatch with its address above that.
        const qsizetype error = lines.indexOf(QStringLiteral("Error: TargetDownload failed."));
        QVERIFY(error > 0);
        QCOMPARE(lines.at(error - 1), message);
        QVERIFY(lines.at(error - 2).startsWith(QStringLiteral("Contents mismatch at: 08000104H")));
        QCOMPARE(EnabledControls(*dlg_), kJobControls);
        QVERIFY(!uitest::SaveScreenshot(*dlg_, QStringLiteral("main-failure")).isEmpty());
    }

    // The saved value picks a position in the whole list, while the USB index counts within one
    // model. The list is A USB0, A USB1, B USB0, so position 2 is model B with index 0 and
    // position 1 is model A with index 1. A position of 7 falls back to the last entry, 2.
    void deviceListSelectsSavedPosition_data()
    {
        QTest::addColumn<QList<int>>("chips");
        QTest::addColumn<QVariant>("usbPort");
        QTest::addColumn<int>("selected");
        QTest::addColumn<int>("chipId");
        QTest::addColumn<int>("usbIndex");
        // The B chip is attached between the two A chips, so a list in bus order would differ from
        // one grouped by model.
        const QList<int> twoAOneB{kVelmA100ChipId, kVelmB200ChipId, kVelmA100ChipId};
        QTest::newRow("UsbPort 2") << twoAOneB << QVariant(2) << 2 << int(kVelmB200ChipId) << 0;
        QTest::newRow("UsbPort absent") << twoAOneB << QVariant() << 0 << int(kVelmA100ChipId) << 0;
        QTest::newRow("beyond the end") << twoAOneB << QVariant(7) << 2 << int(kVelmB200ChipId) << 0;
        QTest::newRow("second of a model") << twoAOneB << QVariant(1) << 1 << int(kVelmA100ChipId) << 1;
        // Nothing selected: model and index stay as they were.
        QTest::newRow("negative") << twoAOneB << QVariant(-1) << -1 << int(kVelmA100ChipId) << 0;
    }

    void deviceListSelectsSavedPosition()
    {
        QFETCH(QList<int>, chips);
        QFETCH(QVariant, usbPort);
        QFETCH(int, selected);
        QFETCH(int, chipId);
        QFETCH(int, usbIndex);
        for (int id : chips)
            bus_->Attach(static_cast<std::uint16_t>(id));
        // An invalid variant leaves the setting unwritten, which is the case of a first start.
        if (usbPort.isValid())
            WriteUsbPort(usbPort.toInt());
        Open();
        // Model by model in table order, not bus order.
        QCOMPARE(Entries(*dlg_), (QStringList{"VelmA100 - ARM Device in DFU Mode(USB0)",
                                              "VelmA100 - ARM Device in DFU Mode(USB1)",
                                              "VelmB200 - ARM Device in DFU Mode(USB0)"}));
        QCOMPARE(dlg_->DeviceList()->currentIndex(), selected);
        QCOMPARE(int(dlg_->Context().chipId), chipId);
        QCOMPARE(int(dlg_->Context().usbIndex), usbIndex);
    }

    // With twelve chips of one model, position and USB index are both 11. Reading a single digit
    // out of "USB11" would give 1 instead.
    void twelveDevicesParseTwoDigitIndexes()
    {
        for (int i = 0; i < 12; ++i)
            bus_->Attach(kVelmB200ChipId);
        WriteUsbPort(11);
        Open();
        QCOMPARE(dlg_->DeviceList()->currentText(), QStringLiteral("VelmB200 - ARM Device in DFU Mode(USB11)"));
        QCOMPARE(dlg_->Context().usbIndex, 11u);
        QCOMPARE(dlg_->Context().chipId, kVelmB200ChipId);
        // A pick by the user applies at once.
        dlg_->DeviceList()->setCurrentIndex(10);
        // Qt sends activated for a user's choice and not for setCurrentIndex, so the test sends it
        // itself.
        emit dlg_->DeviceList()->activated(10);
        QCOMPARE(dlg_->Context().usbIndex, 10u);
    }

    // The saved position is 0 throughout. It means chip A while A is plugged in, and chip B once B
    // is the sole entry, so the model follows the list and not the earlier pick.
    void devicesComeAndGo()
    {
        auto a = bus_->Attach(kVelmA100ChipId);
        auto b = bus_->Attach(kVelmB200ChipId);
        WriteUsbPort(0);
        Open();
        // The user picks another entry; a device change brings back the saved one.
        dlg_->DeviceList()->setCurrentIndex(1);
        emit dlg_->DeviceList()->activated(1);
        QCOMPARE(dlg_->Context().chipId, kVelmB200ChipId);
        bus_->Unplug(*b);
        // Device changes reach the window through its event loop, hence the comparison that
        // retries until the list has caught up.
        QTRY_COMPARE(dlg_->DeviceList()->count(), 1);
        QCOMPARE(dlg_->DeviceList()->currentIndex(), 0);
        QCOMPARE(dlg_->Context().chipId, kVelmA100ChipId);

        bus_->Unplug(*a);
        QTRY_COMPARE(dlg_->DeviceList()->count(), 0);
        // Every job control is disabled without a device, including open and the erase choices.
        QCOMPARE(EnabledControls(*dlg_), QList<int>{});
        QCOMPARE(dlg_->Context().chipId, kVelmA100ChipId); // the model stays
        QVERIFY(!uitest::SaveScreenshot(*dlg_, QStringLiteral("main-no-device")).isEmpty());

        bus_->Plug(*b);
        QTRY_COMPARE(dlg_->DeviceList()->count(), 1);
        QCOMPARE(EnabledControls(*dlg_), kJobControls);
        QCOMPARE(dlg_->Context().chipId, kVelmB200ChipId);
    }

    void wheelOverClosedListChangesNothing()
    {
        bus_->Attach(kVelmA100ChipId);
        bus_->Attach(kVelmB200ChipId);
        Open();
        auto* list = dlg_->DeviceList();
        const QPointF at(list->width() / 2.0, list->height() / 2.0);
        // A list that followed the wheel would go to entry 1, back to 0 and to 1 again, so the odd
        // number of steps leaves a trace. The event must still be accepted, or it would pass on to
        // the parent.
        for (int delta : {-120, 120, -120}) {
            QWheelEvent wheel(at, list->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                              Qt::NoScrollPhase, false);
            QApplication::sendEvent(list, &wheel);
            QVERIFY(wheel.isAccepted());
        }
        QCOMPARE(list->currentIndex(), 0);
        QCOMPARE(dlg_->Context().chipId, kVelmA100ChipId);
    }

    // While a job waits in its address dialog: a device change, a second
    // start and a close request all wait for the job's end.
    void jobInProgressIsNotDisturbed()
    {
        auto a = bus_->Attach(kVelmA100ChipId);
        Open();
        // No file is chosen, so no save dialog opens, and the job still ends with Ok.
        dlg_->Platform().chooseSaveFile = [] { return std::nullopt; };
        QSignalSpy finished(dlg_.get(), &CVelmVovOvavDlg::JobFinished);

        // The starting values are ones the checks below refuse, so the test also fails if the
        // callback never reaches the address dialog.
        struct During {
            QString title, proposal;
            int entries = -1;
            int chipId = -1;
            QList<int> enabled{-1};
            bool secondStart = true;
            int jobKind = -1;
            bool visibleAfterClose = false;
        } during;
        // Values are stored here and compared after the job. A failing QVERIFY would return from
        // the lambda alone, leaving the dialog open and the job waiting in it.
        WhenModal([&](QWidget* modal) {
            auto* ask = qobject_cast<ui::CSetAddrSizeDlg*>(modal);
            // Another modal dialog is left alone; WhenModal calls again while one stays open.
            if (!ask)
                return;
            during.title = ask->windowTitle();
            uitest::SaveScreenshot(*ask, QStringLiteral("address-dialog"));
            during.proposal = ask->AddressEdit()->text();
            bus_->Attach(kVelmB200ChipId);
            // Position 1 will be chip B once the list is refreshed, so the switch of model after
            // the job proves that the refresh took place.
            WriteUsbPort(1);
            QTest::qWait(100); // let the change notice arrive
            during.entries = dlg_->DeviceList()->count();
            during.chipId = dlg_->Context().chipId;
            during.enabled = EnabledControls(*dlg_);
            during.secondStart = dlg_->StartJob(kDownload);
            during.jobKind = dlg_->Context().jobKind;
            dlg_->reject(); // where the close box and Escape end
            during.visibleAfterClose = dlg_->isVisible();
            ask->SizeEdit()->setText(QStringLiteral("100")); // a short read
            // Accepting lets the waiting job go on; up to here it stood still in the dialog.
            ask->accept();
        });
        FindControl<QPushButton>(dlg_.get(), 1003)->click();
        QVERIFY(finished.wait(kJobTimeoutMs));
        QCOMPARE(finished.front().front().toUInt(), rc::Ok);

        QCOMPARE(during.title, QStringLiteral("Set addr and size:"));
        QCOMPARE(during.proposal, QStringLiteral("08000000"));
        QCOMPARE(during.entries, 1);
        QCOMPARE(during.chipId, int(kVelmA100ChipId));
        QCOMPARE(during.enabled, QList<int>{});
        QVERIFY(!during.secondStart);
        QCOMPARE(during.jobKind, kUpload);
        QVERIFY(during.visibleAfterClose);
        // The refresh ran at the end, then the deferred close.
        QCOMPARE(dlg_->DeviceList()->count(), 2);
        // Checked without retrying: by the time the wait for JobFinished returns, the list must
        // have been refreshed. The close may come later, hence the retry for it below.
        QCOMPARE(dlg_->Context().chipId, kVelmB200ChipId);
        QVERIFY(dlg_->LogText().contains(QStringLiteral("The window closes when the job has finished.")));
        QTRY_VERIFY(!dlg_->isVisible());
    }

    // Keys are treated differently from a close request: reject() during a job is remembered and
    // closes the window afterwards, while Escape and Enter leave nothing behind.
    void escapeAndEnterDuringJobAreIgnored()
    {
        bus_->Attach(kVelmA100ChipId);
        Open();
        dlg_->Platform().chooseSaveFile = [] { return std::nullopt; };
        QSignalSpy finished(dlg_.get(), &CVelmVovOvavDlg::JobFinished);
        WhenModal([&](QWidget* modal) {
            auto* ask = qobject_cast<ui::CSetAddrSizeDlg*>(modal);
            if (!ask)
                return;
            // Sent straight to the main window, past the modal dialog that would otherwise hold
            // the keyboard.
            QTest::keyClick(dlg_.get(), Qt::Key_Escape);
            QTest::keyClick(dlg_.get(), Qt::Key_Return);
            ask->SizeEdit()->setText(QStringLiteral("100"));
            ask->accept();
        });
        QVERIFY(dlg_->StartJob(kUpload));
        QVERIFY(finished.wait(kJobTimeoutMs));
        // Gives a close that was wrongly put off time to happen before the window is checked.
        QTest::qWait(50);
        QVERIFY(dlg_->isVisible());
        // Once idle, Escape closes.
        QTest::keyClick(dlg_.get(), Qt::Key_Escape);
        QVERIFY(!dlg_->isVisible());
    }

    // Enter clicks a focused button; anywhere else it is the dialog's OK.
    void enterWhenIdle()
    {
        bus_->Attach(kVelmA100ChipId);
        Open();
        int asked = 0;
        // Stands in for the file dialog and counts the calls; the empty string means that nothing
        // was picked.
        dlg_->Platform().chooseOpenFile = [&asked] {
            ++asked;
            return QString();
        };
        FindControl<QPushButton>(dlg_.get(), 1005)->setFocus();
        QTest::keyClick(dlg_.get(), Qt::Key_Return);
        QCOMPARE(asked, 1);
        QVERIFY(dlg_->isVisible());

        // A tick box does not take Enter for itself, so the key reaches the dialog, which accepts
        // and closes.
        FindControl<QCheckBox>(dlg_.get(), 1010)->setFocus();
        QTest::keyClick(dlg_.get(), Qt::Key_Return);
        QVERIFY(!dlg_->isVisible());
        QCOMPARE(dlg_->result(), int(QDialog::Accepted));
    }

    // The path given to the constructor is loaded and downloaded without a click. The spy is
    // connected between construction and show(), so the job must not finish any earlier. Success
    // closes the window as accepted.
    void commandLineStartClosesAfterSuccess()
    {
        auto chip = bus_->Attach(kVelmA100ChipId);
        dlg_ = std::make_unique<CVelmVovOvavDlg>(*bus_, kBlinky);
        QSignalSpy finished(dlg_.get(), &CVelmVovOvavDlg::JobFinished);
        dlg_->show();
        QVERIFY(finished.wait(kJobTimeoutMs));
        QCOMPARE(finished.front().front().toUInt(), rc::Ok);
        QTRY_VERIFY(!dlg_->isVisible());
        QCOMPARE(dlg_->result(), int(QDialog::Accepted));
        QVERIFY(ChipHoldsImage(*chip, dlg_->Context()));
        QCOMPARE(FindControl<QLineEdit>(dlg_.get(), 1004)->text(), kBlinky);
    }

    // The same start with one corrupt byte: the job ends with Mismatch and the window stays, so
    // that its message can be read.
    void commandLineStartThatFailsStaysOpen()
    {
        bus_->Attach(kVelmA100ChipId);
        bus_->Chip(0)->SetCorruptByte(0x08000010);
        dlg_ = std::make_unique<CVelmVovOvavDlg>(*bus_, kBlinky);
        QSignalSpy finished(dlg_.get(), &CVelmVovOvavDlg::JobFinished);
        dlg_->show();
        QVERIFY(finished.wait(kJobTimeoutMs));
        QCOMPARE(finished.front().front().toUInt(), rc::Mismatch);
        QTest::qWait(50);
        QVERIFY(dlg_->isVisible());
    }

    // A file that exists but cannot be loaded is reported in the log, starts no job and keeps the
    // window open.
    void commandLineImageThatFailsToLoadStartsNothing()
    {
        bus_->Attach(kVelmA100ChipId);
        QTemporaryDir dir;
        const QString bad = dir.filePath(QStringLiteral("bad image.hex"));
        {
            // The enclosing block closes the stream, so the line is on disk before the window
            // reads it. The length 0x10 and sixteen bytes of 0xFF add up to 0x1000, so the right
            // checksum would be 00.
            std::ofstream out(bad.toStdString());
            out << ":10000000FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF01\n"; // wrong checksum
        }
        dlg_ = std::make_unique<CVelmVovOvavDlg>(*bus_, bad);
        QSignalSpy finished(dlg_.get(), &CVelmVovOvavDlg::JobFinished);
        dlg_->show();
        QTRY_VERIFY(dlg_->LogText().contains(QStringLiteral("Open %1 fail.").arg(bad)));
        // Waiting for a signal that must not come: the test gives a job 300 ms to show itself.
        QVERIFY(!finished.wait(300));
        QVERIFY(!dlg_->Runner().Running());
        QVERIFY(!dlg_->LogText().contains(QStringLiteral("Start ")));
        QVERIFY(dlg_->isVisible());
        QCOMPARE(dlg_->Context().commandLineRun, 0);
    }

    // With the quotes as part of the text, the argument names no existing file. It is dropped
    // without a log entry, unlike a file that exists and fails to load.
    void commandLineThatIsNoFileIsIgnored()
    {
        bus_->Attach(kVelmA100ChipId);
        dlg_ = std::make_unique<CVelmVovOvavDlg>(*bus_, QStringLiteral("\"") + kBlinky + QStringLiteral("\""));
        dlg_->show();
        QTest::qWait(100);
        QVERIFY(dlg_->LogText().isEmpty());
        QVERIFY(!dlg_->Runner().Running());
    }

    // Each entry gets one line feed at its end, and a CR LF inside an entry becomes a single line
    // break.
    void logAppendsAtTheEnd()
    {
        bus_->Attach(kVelmA100ChipId);
        Open();
        dlg_->AppendLog(QStringLiteral("first"));
        dlg_->AppendLog(QStringLiteral("two\r\nlines"));
        // The user selects text at the start; the next entry still goes to the end.
        QTextCursor cursor = dlg_->LogPane()->textCursor();
        cursor.setPosition(0);
        // Selects "fir". An append that typed at the cursor would replace those letters instead of
        // adding a line.
        cursor.setPosition(3, QTextCursor::KeepAnchor);
        dlg_->LogPane()->setTextCursor(cursor);
        const QString long1023(1023, QLatin1Char('x'));
        dlg_->AppendLog(long1023);
        QCOMPARE(dlg_->LogText(), QStringLiteral("first\ntwo\nlines\n") + long1023 + QStringLiteral("\n"));
        QCOMPARE(dlg_->LogPane()->textCursor().position(), dlg_->LogText().size());
        QVERIFY(dlg_->LogPane()->isReadOnly());
        QCOMPARE(dlg_->LogPane()->lineWrapMode(), QPlainTextEdit::NoWrap);
        QCOMPARE(dlg_->LogPane()->font().pointSize(), 10);
        // Cleared, the log forgets its widest line.
        QVERIFY(dlg_->LogPane()->horizontalScrollBar()->maximum() > 0);
        dlg_->ClearLog();
        dlg_->AppendLog(QStringLiteral("short"));
        QTRY_COMPARE(dlg_->LogPane()->horizontalScrollBar()->maximum(), 0);
    }

    // Ticking the box opens the editor at once. Leaving the editor by reject() keeps the box
    // ticked and the values unchanged.
    void optionBytesBoxOpensTheEditor()
    {
        bus_->Attach(kVelmB200ChipId);
        Open();
        const OptionByteImage before = dlg_->Context().optionBytes;
        auto* box = FindControl<QCheckBox>(dlg_.get(), 1014);
        bool opened = false;
        WhenModal([&opened](QWidget* modal) {
            auto* editor = qobject_cast<ui::COptionBytesDlg*>(modal);
            opened = editor != nullptr;
            // Whatever dialog came up is closed, so a wrong one fails the check below instead of
            // blocking the test.
            qobject_cast<QDialog*>(modal)->reject();
        });
        QTest::mouseClick(box, Qt::LeftButton);
        // Can be checked right after the click, because the click returns once the editor's event
        // loop has ended.
        QVERIFY(opened);
        QVERIFY(box->isChecked());
        QCOMPARE(dlg_->Context().optionBytesEnabled, 1);
        QVERIFY(dlg_->Context().optionBytes == before);
        // Unticking opens nothing and keeps the values.
        QTest::mouseClick(box, Qt::LeftButton);
        QCOMPARE(dlg_->Context().optionBytesEnabled, 0);
        QVERIFY(QApplication::activeModalWidget() == nullptr);
    }

    // Edited in the editor, written by the next Download with the box ticked.
    void optionBytesFromTheEditorReachTheChip()
    {
        auto chip = bus_->Attach(kVelmB200ChipId);
        Open();
        QVERIFY(dlg_->LoadImage(kBlinky));
        // The expected bytes are a copy of the window's values with the texts of the first two
        // fields encoded into it, so they are built apart from the editor.
        OptionByteImage expected = dlg_->Context().optionBytes;
        EncodeOptionFields(expected, kVelmB200ChipId, {"0xAA: level 0, read protection inactive", "0: hardware watchdog"});
        // Makes sure the edit changes something; otherwise the comparison after the editor would
        // hold without any edit.
        QVERIFY(!(expected == dlg_->Context().optionBytes));

        WhenModal([](QWidget* modal) {
            auto* editor = qobject_cast<ui::COptionBytesDlg*>(modal);
            if (!editor)
                return;
            QCOMPARE(editor->FieldName(1), QStringLiteral("IWDG_SW"));
            QVERIFY(editor->SetFieldText(1, QStringLiteral("0: hardware watchdog")));
            // Button 1 takes the edited values over into the window's context, where the next
            // check finds them. Nothing reaches the chip until Download runs.
            FindControl<QPushButton>(editor, 1)->click();
        });
        QTest::mouseClick(FindControl<QCheckBox>(dlg_.get(), 1014), Qt::LeftButton);
        QVERIFY(dlg_->Context().optionBytes == expected);

        QSignalSpy finished(dlg_.get(), &CVelmVovOvavDlg::JobFinished);
        FindControl<QPushButton>(dlg_.get(), 1002)->click();
        QVERIFY(finished.wait(kJobTimeoutMs));
        QCOMPARE(finished.front().front().toUInt(), rc::Ok);
        const auto written = chip->OptionBytes();
        const std::size_t size = dlg_->Context().target.optionBytesSize;
        QVERIFY(written.size() >= size);
        // Compared over the target's own option byte size, since the chip may return more than
        // that.
        QVERIFY(std::equal(written.begin(), written.begin() + size, expected.bytes.begin()));
    }

    // The file dialogs' filters, and what the save dialog's choice leads to.
    void fileDialogsAndTheirChoices()
    {
        const auto open = ui::QtPlatform::MakeOpenFileDialog(nullptr);
        // Qt takes the patterns from the last pair of brackets; the first pair is part of the
        // label. Both spellings are listed for file systems that tell upper from lower case.
        QCOMPARE(open->nameFilters(), QStringList{QStringLiteral("Hex/Bin Files(*.hex;*.bin) (*.hex *.bin *.HEX *.BIN)")});
        QCOMPARE(open->fileMode(), QFileDialog::ExistingFile);
        // What the filter lets through.
        QDir examples(QStringLiteral(VELM_EXAMPLES_DIR));
        // Each file must turn up once although two spellings are asked for. A further .hex or .bin
        // file in the examples folder would change this list.
        QCOMPARE(examples.entryList(QStringList{"*.hex", "*.bin", "*.HEX", "*.BIN"}, QDir::Files),
                 (QStringList{"blinky-velma100.bin", "blinky-velma100.hex"}));

        const auto save = ui::QtPlatform::MakeSaveFileDialog(nullptr);
        QCOMPARE(save->nameFilters(), (QStringList{QStringLiteral("Bin File(*.bin)"), QStringLiteral("Hex File(*.hex)")}));
        QCOMPARE(save->acceptMode(), QFileDialog::AcceptSave);
        QCOMPARE(ui::QtPlatform::SaveChoiceOf(*save).filterIndex, 0);
        save->selectNameFilter(QStringLiteral("Hex File(*.hex)"));
        QCOMPARE(ui::QtPlatform::SaveChoiceOf(*save).filterIndex, 1);

        // The second filter makes an Upload write HEX.
        bus_->Attach(kVelmA100ChipId);
        Open();
        QTemporaryDir dir;
        const QString saved = dir.filePath(QStringLiteral("read"));
        // Returns a name without extension and filter index 1, the HEX filter, so the upload has
        // to write read.hex.
        dlg_->Platform().chooseSaveFile = [&saved] {
            return std::optional<Platform::SaveChoice>({std::filesystem::path(saved.toStdString()), 1});
        };
        WhenModal([](QWidget* modal) {
            if (auto* ask = qobject_cast<ui::CSetAddrSizeDlg*>(modal)) {
                ask->SizeEdit()->setText(QStringLiteral("100"));
                ask->accept();
            }
        });
        QSignalSpy finished(dlg_.get(), &CVelmVovOvavDlg::JobFinished);
        FindControl<QPushButton>(dlg_.get(), 1003)->click();
        QVERIFY(finished.wait(kJobTimeoutMs));
        QCOMPARE(finished.front().front().toUInt(), rc::Ok);
        QFile file(saved + QStringLiteral(".hex"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        // The first record is an extended address: two data bytes, address 0000, type 04.
        QVERIFY(file.readLine().startsWith(":02000004"));
    }

    void aboutBoxFromContextMenuAndF1()
    {
        bus_->Attach(kVelmA100ChipId);
        Open();
        QString caption;
        bool shot = false;
        WhenModal([&caption, &shot](QWidget* about) {
            caption = about->windowTitle();
            shot = !uitest::SaveScreenshot(*about, QStringLiteral("about")).isEmpty();
            qobject_cast<QDialog*>(about)->accept();
        });
        // The box opens and closes within this call, as the callback accepts it, so the results
        // can be checked on the next line.
        QTest::keyClick(dlg_.get(), Qt::Key_F1);
        QVERIFY(shot);
        QCOMPARE(caption, QStringLiteral("About VelmVovOvav"));

        // The context menu's one item opens the same box.
        caption.clear();
        QStringList items;
        // Set up before the right click, because the menu may hold the call in a loop of its own.
        // A menu is a popup and not a modal widget, so WhenModal would not find it.
        QTimer::singleShot(50, [&] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (!menu)
                return;
            for (QAction* action : menu->actions())
                items << action->text();
            // Has to be armed before the trigger, which may not return until the box is closed.
            WhenModal([&caption](QWidget* about) {
                caption = about->windowTitle();
                qobject_cast<QDialog*>(about)->accept();
            });
            menu->actions().front()->trigger();
            // Closes the menu in case triggering its action from code has left it open.
            menu->close();
        });
        const QPoint inside(5, dlg_->height() - 5);
        QContextMenuEvent rightClick(QContextMenuEvent::Mouse, inside, dlg_->mapToGlobal(inside));
        QApplication::sendEvent(dlg_.get(), &rightClick);
        QTRY_COMPARE(caption, QStringLiteral("About VelmVovOvav"));
        QCOMPARE(items, QStringList{QStringLiteral("&About VelmVovOvav...")});
    }

private:
    // Called after the chips are attached and the settings written. A failed check in here marks
    // the test as failed but returns from Open alone.
    void Open()
    {
        dlg_ = std::make_unique<CVelmVovOvavDlg>(*bus_);
        dlg_->show();
        dlg_->activateWindow(); // shortcuts need the active window, also without a window manager
        QVERIFY(QTest::qWaitForWindowActive(dlg_.get()));
    }

    // Declared in the order they are built, so that destruction would also take the window before
    // the bus and the bus before the settings.
    std::unique_ptr<uitest::TempSettings> settings_;
    std::unique_ptr<sim::SimBus> bus_;
    std::unique_ptr<CVelmVovOvavDlg> dlg_;
};

// Supplies main() with the application object. The class is declared in a source file, so its
// generated moc code is included below it.
QTEST_MAIN(MainWindowTest)
#include "MainWindowTest.moc"
