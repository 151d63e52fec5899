// SPDX-License-Identifier: Apache-2.0
// The main window offscreen against virtual chips: its widgets, keys, focus,
// painting and screenshots, and one case of each rule through the window's
// own controls. The rules' full tables run against the dialog layer
// (tests/dialog).
#include "support/UiTestSupport.h"
#include "support/Watchdog.h"

#include "device/ResultCode.h"
#include "optionbytes/OptionFields.h"
#include "sim/SimBus.h"
#include "chip/ModelTable.h"
#include "qt/ControlId.h"
#include "qt/DialogUnits.h"
#include "qt/NoWheelComboBox.h"
#include "qt/OptionBytesDialog.h"
#include "qt/AddressSizeDialog.h"
#include "qt/MainWindow.h"
#include "qt/OutcomeProgressBar.h"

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
#include <QTextBlock>
#include <QTextCursor>
#include <QWheelEvent>
#include <QtTest>

#include <chrono>
#include <filesystem>
#include <optional>
#ifndef _WIN32
#include <sys/stat.h>
#endif
#include <fstream>
#include <functional>
#include <memory>
#include <thread>

using namespace velm;
using velm::qt::MainWindow;
using velm::qt::FindControl;

namespace {

constexpr Operation kDownload = Operation::TargetDownload;
constexpr Operation kUpload = Operation::TargetReadData;
const QString kBlinky = QStringLiteral(VELM_EXAMPLES_DIR "/blinky-velma100.hex");
constexpr int kJobTimeoutMs = 60000;

const QList<int> kJobControls{1000, 1005, 1016, 1017, 1015, 1010, 1009, 1014, 1012, 1001, 1003, 1002};

void WriteUsbPort(int value)
{
    QSettings store(QStringLiteral("Local AppWizard-Generated Applications"), QStringLiteral("VelmVovOvav"));
    store.setValue(QStringLiteral("Settings/UsbPort"), value);
}

QStringList Entries(const MainWindow& window)
{
    QStringList texts;
    for (int i = 0; i < window.DeviceList()->count(); ++i)
        texts << window.DeviceList()->itemText(i);
    return texts;
}

// Which job controls are enabled: the ids of those that are.
QList<int> EnabledControls(const MainWindow& window)
{
    QList<int> enabled;
    for (int id : kJobControls) {
        if (FindControl<QWidget>(&window, id)->isEnabled())
            enabled << id;
    }
    return enabled;
}

QColor Background(const MainWindow& window) { return window.Progress()->backgroundColor; }

// The chip's flash over the loaded image's range equals the image.
bool ChipHoldsImage(const sim::VirtualChip& chip, ProgrammingContext& context)
{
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
    auto* timer = new QTimer;
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, fn = std::move(fn)] {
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

// Blocks this thread, handling no event, until the job's worker has returned:
// the window has not seen the job's end yet.
void WaitForWorkerWithoutEvents(MainWindow& window)
{
    while (window.Runner().Running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// The last non-empty line of the log is `text` (when given) and lies wholly
// inside the visible part of the pane.
bool LastLineInView(const QPlainTextEdit& log, const QString& prefix = {})
{
    QTextBlock block = log.document()->lastBlock();
    while (block.isValid() && block.text().isEmpty())
        block = block.previous();
    if (!block.isValid() || !block.text().startsWith(prefix))
        return false;
    return log.viewport()->rect().contains(log.cursorRect(QTextCursor(block)));
}

// How the model changes under a dialog, and which dialog it is.
enum class Change { UnplugSelected, PlugInFront, SelectOther };
enum class Dialog { EditorOk, EditorCancel, UploadAddress };

// Lets queued work and deferred layout (scroll bars that appear) run.
void Settle()
{
    QTest::qWait(50);
}

} // namespace

class MainWindowTest : public QObject {
    Q_OBJECT

private slots:
    void init()
    {
        settings_ = std::make_unique<uitest::TempSettings>();
        bus_ = std::make_unique<sim::SimBus>();
    }

    void cleanup()
    {
        window_.reset();
        bus_.reset();
        settings_.reset();
    }

    void freshStartShowsTheTemplate()
    {
        bus_->Attach(kVelmA100ChipId);
        Open();
        QCOMPARE(window_->windowTitle(), QStringLiteral("Velm Dfu Tool V1.1.1"));
        struct Expected {
            int id;
            const char* text;
        };
        for (const Expected& e : {Expected{1001, "Run to App"}, {1005, "open"}, {1002, "Download"}, {1003, "Upload"}}) {
            auto* b = FindControl<QPushButton>(window_.get(), e.id);
            QVERIFY2(b, qPrintable(QString::number(e.id)));
            QCOMPARE(b->text(), QString::fromLatin1(e.text));
            QVERIFY(!b->isDefault());
        }
        for (const Expected& e : {Expected{1012, "Run to App"}, {1009, "Verify"}, {1010, "Program"}, {1014, "Option Bytes"}})
            QCOMPARE(FindControl<QCheckBox>(window_.get(), e.id)->text(), QString::fromLatin1(e.text));
        for (const Expected& e : {Expected{1015, "Do not Erase"}, {1016, "Erase Full Chip"}, {1017, "Erase Sectors"}})
            QCOMPARE(FindControl<QRadioButton>(window_.get(), e.id)->text(), QString::fromLatin1(e.text));
        QStringList frames;
        for (auto* g : window_->findChildren<QGroupBox*>())
            frames << g->title();
        frames.sort();
        QCOMPARE(frames, (QStringList{QString(), "APP File", "App Function", "Download Function"}));

        // Start-up choices: erase sectors, program and verify on, the rest off.
        QCOMPARE(window_->EraseChoice(), 2);
        QVERIFY(FindControl<QCheckBox>(window_.get(), 1010)->isChecked());
        QVERIFY(FindControl<QCheckBox>(window_.get(), 1009)->isChecked());
        QVERIFY(!FindControl<QCheckBox>(window_.get(), 1014)->isChecked());
        QVERIFY(!FindControl<QCheckBox>(window_.get(), 1012)->isChecked());
        QCOMPARE(window_->Context().chipId, kVelmA100ChipId);

        // Placed in dialog units of the dialog font.
        const qt::DialogUnits du(window_->font());
        QCOMPARE(FindControl<QWidget>(window_.get(), 1013)->geometry(), du.Rect(13, 123, 246, 125));
        QCOMPARE(FindControl<QWidget>(window_.get(), 1011)->geometry(), du.Rect(13, 251, 246, 14));
        QCOMPARE(window_->size(), QSize(du.X(273), du.Y(276)));

        // Tab order follows the template: device list, Run to App, file field, open, ...
        QList<int> order;
        QWidget* w = FindControl<QWidget>(window_.get(), 1000);
        for (int i = 0; i < 14; ++i, w = w->nextInFocusChain()) {
            while (w->property(qt::kControlIdProperty).isNull() || !(w->focusPolicy() & Qt::TabFocus))
                w = w->nextInFocusChain();
            order << w->property(qt::kControlIdProperty).toInt();
        }
        QCOMPARE(order, (QList<int>{1000, 1001, 1004, 1005, 1013, 1002, 1003, 1012, 1009, 1010, 1014, 1015, 1016, 1017}));
        QVERIFY(!uitest::SaveScreenshot(*window_, QStringLiteral("main-idle")).isEmpty());
    }

    void downloadFromButtonPasses()
    {
        auto chip = bus_->Attach(kVelmA100ChipId);
        Open();
        QVERIFY(window_->LoadImage(kBlinky));
        QCOMPARE(FindControl<QLineEdit>(window_.get(), 1004)->text(), kBlinky);

        QSignalSpy finished(window_.get(), &MainWindow::JobFinished);
        QTest::mouseClick(FindControl<QPushButton>(window_.get(), 1002), Qt::LeftButton);
        QVERIFY(finished.wait(kJobTimeoutMs));
        QCOMPARE(uitest::FinishedResult(finished.front()), rc::Ok);

        QCOMPARE(window_->Progress()->Caption(), QStringLiteral("PASS"));
        QCOMPARE(Background(*window_), QColor(0, 155, 0));
        QVERIFY(window_->Progress()->maximum() > 0);
        QCOMPARE(window_->Progress()->value(), window_->Progress()->maximum()); // a job that passed leaves it full
        QVERIFY(ChipHoldsImage(*chip, window_->Context()));
        const QStringList lines = window_->LogText().split(QLatin1Char('\n'));
        QVERIFY(lines.front().startsWith(QStringLiteral("Start TargetDownload at ")));
        QVERIFY(lines.at(lines.size() - 2).startsWith(QStringLiteral("TargetDownload finished at ")));
        QCOMPARE(EnabledControls(*window_), kJobControls);
        QVERIFY(window_->isVisible()); // no command line: the window stays
        QVERIFY(!uitest::SaveScreenshot(*window_, QStringLiteral("main-pass")).isEmpty());
    }

    void failingJobEndsRed()
    {
        auto chip = bus_->Attach(kVelmA100ChipId);
        Open();
        QVERIFY(window_->LoadImage(kBlinky));
        chip->SetCorruptByte(0x08000104);

        QSignalSpy finished(window_.get(), &MainWindow::JobFinished);
        FindControl<QPushButton>(window_.get(), 1002)->click();
        QVERIFY(finished.wait(kJobTimeoutMs));
        const ResultCode result = uitest::FinishedResult(finished.front());
        QCOMPARE(result, rc::Mismatch);

        const QString message = QString::fromUtf8(ResultMessage(result).data(), ResultMessage(result).size());
        QCOMPARE(window_->Progress()->Caption(), message);
        QCOMPARE(Background(*window_), QColor(255, 0, 0));
        const QStringList lines = window_->LogText().split(QLatin1Char('\n'));
        const qsizetype error = lines.indexOf(QStringLiteral("Error: TargetDownload failed."));
        QVERIFY(error > 0);
        QCOMPARE(lines.at(error - 1), message);
        QVERIFY(lines.at(error - 2).startsWith(QStringLiteral("Contents mismatch at: 08000104H")));
        QCOMPARE(EnabledControls(*window_), kJobControls);
        Settle();
        QVERIFY(LastLineInView(*window_->LogPane(), QStringLiteral("TargetDownload finished at ")));
        QVERIFY(!uitest::SaveScreenshot(*window_, QStringLiteral("main-failure")).isEmpty());
    }

    void deviceListSelectsSavedPosition_data()
    {
        QTest::addColumn<QList<int>>("chips");
        QTest::addColumn<QVariant>("usbPort");
        QTest::addColumn<int>("selected");
        QTest::addColumn<int>("chipId");
        QTest::addColumn<int>("usbIndex");
        const QList<int> twoAOneB{kVelmA100ChipId, kVelmB200ChipId, kVelmA100ChipId};
        QTest::newRow("UsbPort 2") << twoAOneB << QVariant(2) << 2 << int(kVelmB200ChipId) << 0;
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
        if (usbPort.isValid())
            WriteUsbPort(usbPort.toInt());
        Open();
        // Model by model in table order, not bus order.
        QCOMPARE(Entries(*window_), (QStringList{"VelmA100 - ARM Device in DFU Mode(USB0)",
                                              "VelmA100 - ARM Device in DFU Mode(USB1)",
                                              "VelmB200 - ARM Device in DFU Mode(USB0)"}));
        QCOMPARE(window_->DeviceList()->currentIndex(), selected);
        QCOMPARE(int(window_->Context().chipId), chipId);
        QCOMPARE(int(window_->Context().usbIndex), usbIndex);
    }

    void twelveDevicesParseTwoDigitIndexes()
    {
        for (int i = 0; i < 12; ++i)
            bus_->Attach(kVelmB200ChipId);
        WriteUsbPort(11);
        Open();
        QCOMPARE(window_->DeviceList()->currentText(), QStringLiteral("VelmB200 - ARM Device in DFU Mode(USB11)"));
        QCOMPARE(window_->Context().usbIndex, 11u);
        QCOMPARE(window_->Context().chipId, kVelmB200ChipId);
        // A pick by the user applies at once.
        window_->DeviceList()->setCurrentIndex(10);
        emit window_->DeviceList()->activated(10);
        QCOMPARE(window_->Context().usbIndex, 10u);
    }

    void devicesComeAndGo()
    {
        auto a = bus_->Attach(kVelmA100ChipId);
        auto b = bus_->Attach(kVelmB200ChipId);
        WriteUsbPort(0);
        Open();
        // The user picks another entry; a device change brings back the saved one.
        window_->DeviceList()->setCurrentIndex(1);
        emit window_->DeviceList()->activated(1);
        QCOMPARE(window_->Context().chipId, kVelmB200ChipId);
        bus_->Unplug(*b);
        QTRY_COMPARE(window_->DeviceList()->count(), 1);
        QCOMPARE(window_->DeviceList()->currentIndex(), 0);
        QCOMPARE(window_->Context().chipId, kVelmA100ChipId);

        bus_->Unplug(*a);
        QTRY_COMPARE(window_->DeviceList()->count(), 0);
        QCOMPARE(EnabledControls(*window_), QList<int>{});
        QCOMPARE(window_->Context().chipId, kVelmA100ChipId); // the model stays
        QVERIFY(!uitest::SaveScreenshot(*window_, QStringLiteral("main-no-device")).isEmpty());

        bus_->Plug(*b);
        QTRY_COMPARE(window_->DeviceList()->count(), 1);
        QCOMPARE(EnabledControls(*window_), kJobControls);
        QCOMPARE(window_->Context().chipId, kVelmB200ChipId);
    }

    void wheelOverClosedListChangesNothing()
    {
        bus_->Attach(kVelmA100ChipId);
        bus_->Attach(kVelmB200ChipId);
        Open();
        auto* list = window_->DeviceList();
        const QPointF at(list->width() / 2.0, list->height() / 2.0);
        for (int delta : {-120, 120, -120}) {
            QWheelEvent wheel(at, list->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                              Qt::NoScrollPhase, false);
            QApplication::sendEvent(list, &wheel);
            QVERIFY(wheel.isAccepted());
        }
        QCOMPARE(list->currentIndex(), 0);
        QCOMPARE(window_->Context().chipId, kVelmA100ChipId);
    }

    // While a job waits in its address dialog: a device change, a second
    // start and a close request all wait for the job's end.
    void jobInProgressIsNotDisturbed()
    {
        auto a = bus_->Attach(kVelmA100ChipId);
        Open();
        window_->Gui().chooseSaveFile = [] { return std::nullopt; };
        QSignalSpy finished(window_.get(), &MainWindow::JobFinished);

        struct During {
            QString title, proposal;
            int entries = -1;
            int chipId = -1;
            QList<int> enabled{-1};
            bool secondStart = true;
            Operation jobKind = Operation::TargetConnect;
            bool visibleAfterClose = false;
        } during;
        WhenModal([&](QWidget* modal) {
            auto* ask = qobject_cast<qt::AddressSizeDialog*>(modal);
            if (!ask)
                return;
            during.title = ask->windowTitle();
            uitest::SaveScreenshot(*ask, QStringLiteral("address-dialog"));
            during.proposal = ask->AddressEdit()->text();
            bus_->Attach(kVelmB200ChipId);
            WriteUsbPort(1);
            QTest::qWait(100); // let the change notice arrive
            during.entries = window_->DeviceList()->count();
            during.chipId = window_->Context().chipId;
            during.enabled = EnabledControls(*window_);
            during.secondStart = window_->StartJob(kDownload);
            during.jobKind = window_->Context().jobKind;
            window_->reject(); // where the close box and Escape end
            during.visibleAfterClose = window_->isVisible();
            ask->SizeEdit()->setText(QStringLiteral("100")); // a short read
            ask->accept();
        });
        FindControl<QPushButton>(window_.get(), 1003)->click();
        QVERIFY(finished.wait(kJobTimeoutMs));
        QCOMPARE(uitest::FinishedResult(finished.front()), rc::Ok);

        QCOMPARE(during.title, QStringLiteral("Set addr and size:"));
        QCOMPARE(during.proposal, QStringLiteral("08000000"));
        QCOMPARE(during.entries, 1);
        QCOMPARE(during.chipId, int(kVelmA100ChipId));
        QCOMPARE(during.enabled, QList<int>{});
        QVERIFY(!during.secondStart);
        QCOMPARE(during.jobKind, kUpload);
        QVERIFY(during.visibleAfterClose);
        // The refresh ran at the end, then the deferred close.
        QCOMPARE(window_->DeviceList()->count(), 2);
        QCOMPARE(window_->Context().chipId, kVelmB200ChipId);
        QVERIFY(window_->LogText().contains(QStringLiteral("The window closes when the job has finished.")));
        QTRY_VERIFY(!window_->isVisible());
    }

    // A job has ended on its worker, but the window has not handled its end
    // yet (its lines may or may not be shown). A Download or an Upload asked
    // for then is refused with the controls still off, the window never
    // waits for a worker, and the same request afterwards runs cleanly.
    void startRequestsAtAJobsEnd_data()
    {
        QTest::addColumn<Operation>("jobKind");
        QTest::addColumn<bool>("queueShown");
        QTest::newRow("Download, lines not shown") << kDownload << false;
        QTest::newRow("Upload, lines shown") << kUpload << true;
    }

    void startRequestsAtAJobsEnd()
    {
        QFETCH(Operation, jobKind);
        QFETCH(bool, queueShown);
        bus_->Attach(kVelmA100ChipId);
        Open();
        QVERIFY(window_->LoadImage(kBlinky));
        window_->Gui().chooseSaveFile = [] { return std::nullopt; };
        const uitest::Watchdog watchdog(std::chrono::seconds(90), "the window at a job's end");
        QSignalSpy finished(window_.get(), &MainWindow::JobFinished);
        auto* button = FindControl<QPushButton>(window_.get(), jobKind == kUpload ? 1003 : 1002);
        auto* optionBytes = FindControl<QCheckBox>(window_.get(), 1014);

        QVERIFY(window_->StartJob(kDownload));
        WaitForWorkerWithoutEvents(*window_);
        if (queueShown)
            window_->Platform().Flush();
        QVERIFY(finished.isEmpty());
        QVERIFY(window_->JobActive());

        button->click();
        QVERIFY(!window_->StartJob(jobKind));
        optionBytes->click();
        QCOMPARE(EnabledControls(*window_), QList<int>{});
        QCOMPARE(window_->Context().jobKind, kDownload);
        QCOMPARE(window_->Context().optionBytesEnabled, false);
        QVERIFY(!optionBytes->isChecked());
        QVERIFY(!window_->Runner().Running());

        QVERIFY(finished.wait(kJobTimeoutMs));
        QCOMPARE(uitest::FinishedResult(finished.front()), rc::Ok);
        QVERIFY(!window_->JobActive());
        QCOMPARE(EnabledControls(*window_), kJobControls);
        QVERIFY(window_->LogText().startsWith(QStringLiteral("Start TargetDownload at ")));

        // Now the request runs, once, from its start to its end.
        if (jobKind == kUpload) {
            WhenModal([](QWidget* modal) {
                if (auto* ask = qobject_cast<qt::AddressSizeDialog*>(modal)) {
                    ask->SizeEdit()->setText(QStringLiteral("100"));
                    ask->accept();
                }
            });
        }
        button->click();
        QVERIFY(finished.wait(kJobTimeoutMs));
        QCOMPARE(uitest::FinishedResult(finished.at(1)), rc::Ok);
        const QString name = jobKind == kUpload ? QStringLiteral("TargetReadData") : QStringLiteral("TargetDownload");
        const QString log = window_->LogText();
        QVERIFY2(log.startsWith(QStringLiteral("Start %1 at ").arg(name)), qPrintable(log));
        QCOMPARE(log.count(QStringLiteral("Start ")), 1);
        QCOMPARE(log.count(QStringLiteral(" finished at ")), 1);
        QCOMPARE(EnabledControls(*window_), kJobControls);
    }

    // A device change that switches the model while a dialog of the window
    // is open waits for it to close, so that neither the dialog nor its
    // answer meets another model's option bytes. A model switched by any
    // other way makes the editor's OK refuse, with one log line.
    void modelChangeUnderADialog_data()
    {
        QTest::addColumn<int>("change");
        QTest::addColumn<int>("dialog");
        struct Named {
            const char* name;
            int value;
        };
        const Named changes[] = {{"VelmA100 unplugged, VelmB200 left", int(Change::UnplugSelected)},
                                 {"VelmA100 plugged in before VelmB200", int(Change::PlugInFront)},
                                 {"other entry selected", int(Change::SelectOther)}};
        const Named dialogs[] = {{"editor OK", int(Dialog::EditorOk)},
                                 {"editor Cancel", int(Dialog::EditorCancel)},
                                 {"Upload address dialog", int(Dialog::UploadAddress)}};
        // The whole table runs against the dialog layer; here one case of
        // each dialog, through the window's own widgets, and on to the chip.
        const std::pair<int, int> picked[] = {{0, 0}, {1, 2}, {2, 0}, {0, 1}};
        for (const auto& [change, dialog] : picked) {
            QTest::addRow("%s, %s", changes[change].name, dialogs[dialog].name)
                << changes[change].value << dialogs[dialog].value;
        }
    }

    void modelChangeUnderADialog()
    {
        QFETCH(int, change);
        QFETCH(int, dialog);
        const auto how = Change(change);
        const auto where = Dialog(dialog);
        // The model selected while the dialog opens, and the one after.
        std::shared_ptr<sim::VirtualChip> a100, b200;
        std::uint16_t before = kVelmA100ChipId, after = kVelmB200ChipId;
        if (how == Change::PlugInFront) {
            b200 = bus_->Attach(kVelmB200ChipId);
            std::swap(before, after);
        } else {
            a100 = bus_->Attach(kVelmA100ChipId);
            b200 = bus_->Attach(kVelmB200ChipId);
        }
        WriteUsbPort(0);
        Open();
        QCOMPARE(window_->Context().chipId, before);
        window_->Gui().chooseSaveFile = [] { return std::nullopt; };
        const int entriesBefore = window_->DeviceList()->count();

        struct During {
            bool seen = false;
            int chipId = -1;
            int entries = -1;
        } during;
        auto changeModel = [&] {
            switch (how) {
            case Change::UnplugSelected:
                bus_->Unplug(*a100);
                break;
            case Change::PlugInFront:
                a100 = bus_->Attach(kVelmA100ChipId);
                break;
            case Change::SelectOther:
                window_->DeviceList()->setCurrentIndex(1);
                window_->ApplyDeviceSelection();
                break;
            }
            QTest::qWait(50); // the change notice arrives
            during = {true, window_->Context().chipId, window_->DeviceList()->count()};
        };
        WhenModal([&](QWidget* modal) {
            if (auto* editor = qobject_cast<qt::OptionBytesDialog*>(modal)) {
                QCOMPARE(editor->FieldName(1), QStringLiteral("IWDG_SW"));
                QVERIFY(editor->SetFieldText(1, QStringLiteral("0: hardware watchdog")));
                changeModel();
                FindControl<QPushButton>(editor, where == Dialog::EditorOk ? 1 : 2)->click();
            } else if (auto* ask = qobject_cast<qt::AddressSizeDialog*>(modal)) {
                changeModel();
                ask->SizeEdit()->setText(QStringLiteral("100"));
                ask->accept();
            }
        });
        QSignalSpy finished(window_.get(), &MainWindow::JobFinished);
        if (where == Dialog::UploadAddress) {
            FindControl<QPushButton>(window_.get(), 1003)->click();
            QVERIFY(finished.wait(kJobTimeoutMs));
        } else {
            QTest::mouseClick(FindControl<QCheckBox>(window_.get(), 1014), Qt::LeftButton);
        }
        QVERIFY(during.seen);

        if (how == Change::SelectOther) {
            QCOMPARE(during.chipId, int(after));
        } else {
            // Nothing moved while the dialog was open; the refresh ran after.
            QCOMPARE(during.chipId, int(before));
            QCOMPARE(during.entries, entriesBefore);
        }
        QTRY_COMPARE(window_->Context().chipId, after);
        QVERIFY(window_->Context().optionBytes == OptionByteImage::DefaultsFor(after));
        const QString refused = QStringLiteral("The option bytes of %1 were not applied: %2 is selected now.")
                                    .arg(before == kVelmA100ChipId ? "VelmA100" : "VelmB200",
                                         after == kVelmA100ChipId ? "VelmA100" : "VelmB200");
        if (how == Change::SelectOther && where == Dialog::EditorOk)
            QCOMPARE(window_->LogText(), refused + QLatin1Char('\n'));
        else
            QVERIFY(!window_->LogText().contains(QStringLiteral("were not applied")));
        if (where == Dialog::UploadAddress)
            return;

        // The next Download with "Option Bytes" ticked writes the new model's
        // own values to its chip, and only those.
        QVERIFY(FindControl<QCheckBox>(window_.get(), 1014)->isChecked());
        const auto chip = after == kVelmA100ChipId ? a100 : b200;
        FindControl<QRadioButton>(window_.get(), 1015)->click(); // "Do not Erase"
        FindControl<QCheckBox>(window_.get(), 1010)->click();    // "Program" off
        FindControl<QCheckBox>(window_.get(), 1009)->click();    // "Verify" off
        FindControl<QPushButton>(window_.get(), 1002)->click();
        QVERIFY(finished.wait(kJobTimeoutMs));
        QCOMPARE(uitest::FinishedResult(finished.back()), rc::Ok);
        const auto written = chip->OptionBytes();
        const std::size_t size = window_->Context().target.optionBytesSize;
        const auto expected = OptionByteImage::DefaultsFor(after);
        QVERIFY(written.size() >= size);
        QVERIFY(std::equal(written.begin(), written.begin() + size, expected.bytes.begin()));
    }

    // The newest line stays in view after every append, whatever the batch,
    // unless the user has scrolled up to read: then the view stays put.
    void logKeepsTheNewestLineInView()
    {
        bus_->Attach(kVelmA100ChipId);
        Open();
        auto& platform = window_->Platform();
        QPlainTextEdit* log = window_->LogPane();
        QScrollBar* bar = log->verticalScrollBar();
        int next = 0;
        // One batch from a worker, with a line long enough to need the
        // horizontal scroll bar, which takes height from the view.
        auto batchFromWorker = [&](int count) {
            std::thread worker([&] {
                for (int i = 0; i < count; ++i, ++next)
                    platform.AppendLog("batch line " + std::to_string(next) + (i == 0 ? std::string(300, '-') : ""));
            });
            worker.join();
            Settle();
            return QStringLiteral("batch line %1").arg(next - 1);
        };
        for (int i = 0; i < 30; ++i)
            window_->AppendLog(QStringLiteral("filler %1").arg(i));
        Settle();
        QVERIFY(bar->maximum() > 10);
        QVERIFY(LastLineInView(*log, QStringLiteral("filler 29")));

        for (int count : {1, 8, 40}) {
            const QString last = batchFromWorker(count);
            QVERIFY2(LastLineInView(*log, last), qPrintable(last));
        }

        // Scrolled up: the same lines stay in view while more arrive.
        bar->setValue(5);
        const int firstVisible = log->cursorForPosition(QPoint(2, 2)).blockNumber();
        const QString last = batchFromWorker(8);
        QCOMPARE(bar->value(), 5);
        QCOMPARE(log->cursorForPosition(QPoint(2, 2)).blockNumber(), firstVisible);
        QVERIFY(!LastLineInView(*log, last));
        QVERIFY(window_->LogText().endsWith(last + QLatin1Char('\n')));

        // Back at the end, it follows again.
        bar->setValue(bar->maximum());
        const QString followed = batchFromWorker(5);
        QVERIFY(LastLineInView(*log, followed));
        // And a cleared log (a new job) follows even when the user had
        // scrolled to the very top.
        bar->setValue(0);
        window_->ClearLog();
        for (int i = 0; i < 40; ++i)
            window_->AppendLog(QStringLiteral("job line %1").arg(i));
        Settle();
        QVERIFY(LastLineInView(*log, QStringLiteral("job line 39")));
    }

    void escapeAndEnterDuringJobAreIgnored()
    {
        bus_->Attach(kVelmA100ChipId);
        Open();
        window_->Gui().chooseSaveFile = [] { return std::nullopt; };
        QSignalSpy finished(window_.get(), &MainWindow::JobFinished);
        WhenModal([&](QWidget* modal) {
            auto* ask = qobject_cast<qt::AddressSizeDialog*>(modal);
            if (!ask)
                return;
            QTest::keyClick(window_.get(), Qt::Key_Escape);
            QTest::keyClick(window_.get(), Qt::Key_Return);
            ask->SizeEdit()->setText(QStringLiteral("100"));
            ask->accept();
        });
        QVERIFY(window_->StartJob(kUpload));
        QVERIFY(finished.wait(kJobTimeoutMs));
        QTest::qWait(50);
        QVERIFY(window_->isVisible());
        // Once idle, Escape closes.
        QTest::keyClick(window_.get(), Qt::Key_Escape);
        QVERIFY(!window_->isVisible());
    }

    // Return and keypad Enter are one key: idle, it clicks the focused button
    // and anywhere else it is the dialog's OK; during a job it does nothing.
    void enterKeys_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<int>("focused");
        QTest::addColumn<bool>("duringJob");
        struct Key {
            const char* name;
            int key;
            int modifiers;
        };
        for (const Key& k : {Key{"Return", Qt::Key_Return, Qt::NoModifier},
                             Key{"keypad Enter", Qt::Key_Enter, Qt::KeypadModifier}}) {
            for (int focused : {1002, 1010}) {
                for (bool duringJob : {false, true}) {
                    QTest::addRow("%s, %s, %s", k.name, focused == 1002 ? "Download button" : "Program box",
                                  duringJob ? "during a job" : "idle")
                        << k.key << k.modifiers << focused << duringJob;
                }
            }
        }
    }

    void enterKeys()
    {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(int, focused);
        QFETCH(bool, duringJob);
        bus_->Attach(kVelmA100ChipId);
        Open();
        QVERIFY(window_->LoadImage(kBlinky));
        auto* control = FindControl<QWidget>(window_.get(), focused);
        auto* program = FindControl<QCheckBox>(window_.get(), 1010);
        control->setFocus();
        QCOMPARE(window_->focusWidget(), control);
        auto press = [&] {
            QWidget* target = window_->focusWidget() ? window_->focusWidget() : window_.get();
            QTest::keyClick(target, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        };
        QSignalSpy finished(window_.get(), &MainWindow::JobFinished);

        if (!duringJob) {
            press();
            if (focused == 1002) {
                // The button was clicked: its job runs, the window stays.
                QVERIFY(finished.wait(kJobTimeoutMs));
                QCOMPARE(uitest::FinishedResult(finished.front()), rc::Ok);
                QVERIFY(window_->isVisible());
            } else {
                QVERIFY(!window_->isVisible());
                QCOMPARE(window_->result(), int(QDialog::Accepted));
                QVERIFY(!window_->Runner().Running());
                QVERIFY(program->isChecked());
            }
            return;
        }

        // The job starts from the button's own key, or from a start request
        // while the box has the focus; then the key again, mid-job.
        if (focused == 1002)
            press();
        else
            QVERIFY(window_->StartJob(kDownload));
        QCOMPARE(EnabledControls(*window_), QList<int>{}); // the window holds the job as running
        press();
        QVERIFY(window_->isVisible());
        QVERIFY(finished.wait(kJobTimeoutMs));
        QCOMPARE(uitest::FinishedResult(finished.front()), rc::Ok);
        Settle();
        QCOMPARE(finished.count(), 1); // no second job
        QCOMPARE(window_->LogText().count(QStringLiteral("Start TargetDownload")), 1);
        QVERIFY(window_->isVisible()); // and no close waiting for the job's end
        QVERIFY(program->isChecked());
        QCOMPARE(window_->focusWidget(), control);
    }

    // The button that started a job has the focus again after it, however it
    // was pressed, and the file field shows no selection.
    void focusReturnsToThePressedButton_data()
    {
        QTest::addColumn<int>("button");
        QTest::addColumn<bool>("byKey");
        QTest::newRow("Download, mouse") << 1002 << false;
        QTest::newRow("Download, Space") << 1002 << true;
        QTest::newRow("Upload, mouse") << 1003 << false;
        QTest::newRow("Run to App, mouse") << 1001 << false;
    }

    void focusReturnsToThePressedButton()
    {
        QFETCH(int, button);
        QFETCH(bool, byKey);
        bus_->Attach(kVelmA100ChipId);
        Open();
        QVERIFY(window_->LoadImage(kBlinky));
        window_->Gui().chooseSaveFile = [] { return std::nullopt; };
        if (button == 1003) {
            WhenModal([](QWidget* modal) {
                if (auto* ask = qobject_cast<qt::AddressSizeDialog*>(modal)) {
                    ask->SizeEdit()->setText(QStringLiteral("100"));
                    ask->accept();
                }
            });
        }
        FindControl<QWidget>(window_.get(), 1000)->setFocus(); // somewhere else first
        auto* pressed = FindControl<QPushButton>(window_.get(), button);
        QSignalSpy finished(window_.get(), &MainWindow::JobFinished);
        if (byKey) {
            pressed->setFocus();
            QTest::keyClick(pressed, Qt::Key_Space);
        } else {
            QTest::mouseClick(pressed, Qt::LeftButton);
        }
        QVERIFY(finished.wait(kJobTimeoutMs));
        QCOMPARE(uitest::FinishedResult(finished.front()), rc::Ok);
        Settle();
        QCOMPARE(window_->focusWidget(), pressed);
        QVERIFY(!FindControl<QLineEdit>(window_.get(), 1004)->hasSelectedText());
    }

    void commandLineStartClosesAfterSuccess()
    {
        auto chip = bus_->Attach(kVelmA100ChipId);
        window_ = std::make_unique<MainWindow>(*bus_, kBlinky);
        QSignalSpy finished(window_.get(), &MainWindow::JobFinished);
        window_->show();
        QVERIFY(finished.wait(kJobTimeoutMs));
        QCOMPARE(uitest::FinishedResult(finished.front()), rc::Ok);
        QTRY_VERIFY(!window_->isVisible());
        QCOMPARE(window_->result(), int(QDialog::Accepted));
        QVERIFY(ChipHoldsImage(*chip, window_->Context()));
        QCOMPARE(FindControl<QLineEdit>(window_.get(), 1004)->text(), kBlinky);
    }

    // A copy cut short has no end-of-file record: refused with its cause,
    // and nothing is programmed.
    void commandLineImageCutShortStartsNothing()
    {
        bus_->Attach(kVelmA100ChipId);
        QTemporaryDir dir;
        const QString cut = dir.filePath(QStringLiteral("cut.hex"));
        {
            std::ifstream in(kBlinky.toStdString(), std::ios::binary);
            std::string line;
            std::ofstream out(cut.toStdString(), std::ios::binary);
            for (int n = 0; n < 10 && std::getline(in, line); ++n)
                out << line << '\n';
        }
        window_ = std::make_unique<MainWindow>(*bus_, cut);
        window_->show();
        QTRY_VERIFY(window_->LogText().contains(QStringLiteral("Open %1 fail.").arg(cut)));
        QVERIFY(window_->LogText().contains(QStringLiteral(
            "line 10: the file ends without an end-of-file record; it may have been cut short.")));
        QTest::qWait(100);
        QVERIFY(!window_->Runner().Running());
        QVERIFY(!window_->LogText().contains(QStringLiteral("Start ")));
    }

#ifndef _WIN32
    // The save path goes through the same writer as velm's: a FIFO chosen in
    // the save dialog fails the job with its cause and stays a FIFO.
    void uploadNeverReplacesAFifo()
    {
        bus_->Attach(kVelmA100ChipId);
        Open();
        QTemporaryDir dir;
        const std::filesystem::path pipe = std::filesystem::path(dir.path().toStdString()) / "pipe.bin";
        QCOMPARE(::mkfifo(pipe.c_str(), 0644), 0);
        window_->Gui().chooseSaveFile = [&] {
            return std::optional<Platform::SaveChoice>(Platform::SaveChoice{pipe.parent_path() / "pipe", 0});
        };
        QSignalSpy finished(window_.get(), &MainWindow::JobFinished);
        WhenModal([&](QWidget* modal) {
            if (auto* ask = qobject_cast<qt::AddressSizeDialog*>(modal)) {
                ask->SizeEdit()->setText(QStringLiteral("100"));
                ask->accept();
            }
        });
        QVERIFY(window_->StartJob(kUpload));
        QVERIFY(finished.wait(kJobTimeoutMs));
        QCOMPARE(uitest::FinishedResult(finished.front()), rc::Failed);
        QVERIFY(window_->LogText().contains(
            QString::fromStdString("Cannot write " + pipe.string() + ": it is a FIFO, not a regular file.")));
        QCOMPARE(std::filesystem::status(pipe).type(), std::filesystem::file_type::fifo);
    }
#endif

    void logAppendsAtTheEnd()
    {
        bus_->Attach(kVelmA100ChipId);
        Open();
        window_->AppendLog(QStringLiteral("first"));
        window_->AppendLog(QStringLiteral("two\r\nlines"));
        // The user selects text at the start; the next entry still goes to the end.
        QTextCursor cursor = window_->LogPane()->textCursor();
        cursor.setPosition(0);
        cursor.setPosition(3, QTextCursor::KeepAnchor);
        window_->LogPane()->setTextCursor(cursor);
        const QString long1023(1023, QLatin1Char('x'));
        window_->AppendLog(long1023);
        QCOMPARE(window_->LogText(), QStringLiteral("first\ntwo\nlines\n") + long1023 + QStringLiteral("\n"));
        QCOMPARE(window_->LogPane()->textCursor().position(), window_->LogText().size());
        QVERIFY(window_->LogPane()->isReadOnly());
        QCOMPARE(window_->LogPane()->lineWrapMode(), QPlainTextEdit::NoWrap);
        QCOMPARE(window_->LogPane()->font().pointSize(), 10);
        // Cleared, the log forgets its widest line.
        QVERIFY(window_->LogPane()->horizontalScrollBar()->maximum() > 0);
        window_->ClearLog();
        window_->AppendLog(QStringLiteral("short"));
        QTRY_COMPARE(window_->LogPane()->horizontalScrollBar()->maximum(), 0);
    }

    void optionBytesBoxOpensTheEditor()
    {
        bus_->Attach(kVelmB200ChipId);
        Open();
        const OptionByteImage before = window_->Context().optionBytes;
        auto* box = FindControl<QCheckBox>(window_.get(), 1014);
        bool opened = false;
        WhenModal([&opened](QWidget* modal) {
            auto* editor = qobject_cast<qt::OptionBytesDialog*>(modal);
            opened = editor != nullptr;
            qobject_cast<QDialog*>(modal)->reject();
        });
        QTest::mouseClick(box, Qt::LeftButton);
        QVERIFY(opened);
        QVERIFY(box->isChecked());
        QCOMPARE(window_->Context().optionBytesEnabled, true);
        QVERIFY(window_->Context().optionBytes == before);
        // Unticking opens nothing and keeps the values.
        QTest::mouseClick(box, Qt::LeftButton);
        QCOMPARE(window_->Context().optionBytesEnabled, false);
        QVERIFY(QApplication::activeModalWidget() == nullptr);
    }

    // Edited in the editor, written by the next Download with the box ticked.
    void optionBytesFromTheEditorReachTheChip()
    {
        auto chip = bus_->Attach(kVelmB200ChipId);
        Open();
        QVERIFY(window_->LoadImage(kBlinky));
        OptionByteImage expected = window_->Context().optionBytes;
        EncodeOptionFields(expected, kVelmB200ChipId, {"0xAA: level 0, read protection inactive", "0: hardware watchdog"});
        QVERIFY(!(expected == window_->Context().optionBytes));

        WhenModal([](QWidget* modal) {
            auto* editor = qobject_cast<qt::OptionBytesDialog*>(modal);
            if (!editor)
                return;
            QCOMPARE(editor->FieldName(1), QStringLiteral("IWDG_SW"));
            QVERIFY(editor->SetFieldText(1, QStringLiteral("0: hardware watchdog")));
            FindControl<QPushButton>(editor, 1)->click();
        });
        QTest::mouseClick(FindControl<QCheckBox>(window_.get(), 1014), Qt::LeftButton);
        QVERIFY(window_->Context().optionBytes == expected);

        QSignalSpy finished(window_.get(), &MainWindow::JobFinished);
        FindControl<QPushButton>(window_.get(), 1002)->click();
        QVERIFY(finished.wait(kJobTimeoutMs));
        QCOMPARE(uitest::FinishedResult(finished.front()), rc::Ok);
        const auto written = chip->OptionBytes();
        const std::size_t size = window_->Context().target.optionBytesSize;
        QVERIFY(written.size() >= size);
        QVERIFY(std::equal(written.begin(), written.begin() + size, expected.bytes.begin()));
    }

    // The file dialogs' filters, and what the save dialog's choice leads to.
    void fileDialogsAndTheirChoices()
    {
        const auto open = qt::QtPlatform::MakeOpenFileDialog(nullptr);
        const QStringList openFilters = open->nameFilters();
        QCOMPARE(openFilters.size(), 4);
        QCOMPARE(openFilters[0], QStringLiteral("Hex/Bin Files(*.hex;*.bin) (*.hex *.bin *.HEX *.BIN)"));
        // The labels the user sees, with the patterns' details hidden.
        QVERIFY(open->testOption(QFileDialog::HideNameFilterDetails));
        QVERIFY(openFilters[1].startsWith(QStringLiteral("ELF Files(*.elf;*.axf;*.out) (")));
        QVERIFY(openFilters[2].startsWith(QStringLiteral("S-record Files(*.srec;*.s19;*.s28;*.s37;*.mot) (")));
        QVERIFY(openFilters[3].startsWith(QStringLiteral("All Files(*.*) (")));
        QCOMPARE(open->fileMode(), QFileDialog::ExistingFile);
        // What the filter lets through.
        QDir examples(QStringLiteral(VELM_EXAMPLES_DIR));
        QCOMPARE(examples.entryList(QStringList{"*.hex", "*.bin", "*.HEX", "*.BIN"}, QDir::Files),
                 (QStringList{"blinky-velma100.bin", "blinky-velma100.hex", "blinky-velmb200.bin", "blinky-velmb200.hex"}));

        const auto save = qt::QtPlatform::MakeSaveFileDialog(nullptr);
        QCOMPARE(save->nameFilters(), (QStringList{QStringLiteral("Bin File(*.bin)"), QStringLiteral("Hex File(*.hex)"),
                                                   QStringLiteral("S-record File(*.srec)")}));
        QCOMPARE(save->acceptMode(), QFileDialog::AcceptSave);
        QCOMPARE(qt::QtPlatform::SaveChoiceOf(*save).filterIndex, 0);
        save->selectNameFilter(QStringLiteral("Hex File(*.hex)"));
        QCOMPARE(qt::QtPlatform::SaveChoiceOf(*save).filterIndex, 1);
        save->selectNameFilter(QStringLiteral("S-record File(*.srec)"));
        QCOMPARE(qt::QtPlatform::SaveChoiceOf(*save).filterIndex, 2);

        // The second filter makes an Upload write HEX.
        bus_->Attach(kVelmA100ChipId);
        Open();
        QTemporaryDir dir;
        const QString saved = dir.filePath(QStringLiteral("read"));
        window_->Gui().chooseSaveFile = [&saved] {
            return std::optional<Platform::SaveChoice>({std::filesystem::path(saved.toStdString()), 1});
        };
        WhenModal([](QWidget* modal) {
            if (auto* ask = qobject_cast<qt::AddressSizeDialog*>(modal)) {
                ask->SizeEdit()->setText(QStringLiteral("100"));
                ask->accept();
            }
        });
        QSignalSpy finished(window_.get(), &MainWindow::JobFinished);
        FindControl<QPushButton>(window_.get(), 1003)->click();
        QVERIFY(finished.wait(kJobTimeoutMs));
        QCOMPARE(uitest::FinishedResult(finished.front()), rc::Ok);
        QFile file(saved + QStringLiteral(".hex"));
        QVERIFY(file.open(QIODevice::ReadOnly));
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
        QTest::keyClick(window_.get(), Qt::Key_F1);
        QVERIFY(shot);
        QCOMPARE(caption, QStringLiteral("About VelmVovOvav"));

        // The context menu's one item opens the same box.
        caption.clear();
        QStringList items;
        QTimer::singleShot(50, [&] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (!menu)
                return;
            for (QAction* action : menu->actions())
                items << action->text();
            WhenModal([&caption](QWidget* about) {
                caption = about->windowTitle();
                qobject_cast<QDialog*>(about)->accept();
            });
            menu->actions().front()->trigger();
            menu->close();
        });
        const QPoint inside(5, window_->height() - 5);
        QContextMenuEvent rightClick(QContextMenuEvent::Mouse, inside, window_->mapToGlobal(inside));
        QApplication::sendEvent(window_.get(), &rightClick);
        QTRY_COMPARE(caption, QStringLiteral("About VelmVovOvav"));
        QCOMPARE(items, QStringList{QStringLiteral("&About VelmVovOvav...")});
    }

private:
    void Open()
    {
        window_ = std::make_unique<MainWindow>(*bus_);
        window_->show();
        window_->activateWindow(); // shortcuts need the active window, also without a window manager
        QVERIFY(QTest::qWaitForWindowActive(window_.get()));
    }

    std::unique_ptr<uitest::TempSettings> settings_;
    std::unique_ptr<sim::SimBus> bus_;
    std::unique_ptr<MainWindow> window_;
};

QTEST_MAIN(MainWindowTest)
#include "MainWindowTest.moc"
