// SPDX-License-Identifier: Apache-2.0
// The window on the real libusb backend, against a virtual chip behind a
// device that umockdev emulates: the device list, a Download from the
// button, and an unplug seen through libusb's hot-plug notices.
#include "EmulatedBus.h"

#include "device/LibusbBackend.h"
#include "sim/VirtualChip.h"
#include "support/UiTestSupport.h"
#include "chip/ModelTable.h"
#include "qt/ControlId.h"
#include "qt/NoWheelComboBox.h"
#include "qt/MainWindow.h"
#include "qt/OutcomeProgressBar.h"

#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

#include <cstdlib>
#include <memory>

using namespace velm;
using velm::qt::MainWindow;

// Runs one pass from listing to unplug: the window lists the emulated device through libusb, a
// button click downloads an image into the virtual chip, and the chip's memory is compared with
// the window's image buffer. The device is then unplugged, and the list must empty without a call
// from the test.
class WindowOverUsbTest : public QObject {
    Q_OBJECT

private slots:
    void downloadThenUnplug()
    {
        uitest::TempSettings settings;
        sim::VirtualChip chip(kVelmA100ChipId, 1);
        // Locals are destroyed in reverse order, so the bus goes before the responder and the chip
        // it was given.
        usbtest::ChipResponder<sim::VirtualChip> responder(chip);
        usbtest::EmulatedBus bus; // the testbed comes first, libusb starts inside it
        if (!usbtest::UnderUmockdev()) {
            // With the variable set, even to an empty value, a missing testbed fails the test
            // instead of skipping it.
            if (std::getenv("VELM_REQUIRE_UMOCKDEV") != nullptr)
                QFAIL("not running under umockdev-wrapper");
            QSKIP("run under umockdev-wrapper");
        }
        usbtest::EmulatedDevice& device = bus.Add(kVelmA100ChipId, responder);
        {
            // The inner scope ends the window first, then the backend, both before the bus.
            LibusbBackend backend;
            QVERIFY(backend.HasChangeNotices());
            MainWindow window(backend);
            window.show();
            QCOMPARE(window.DeviceList()->count(), 1);
            QCOMPARE(window.DeviceList()->currentText(), QStringLiteral("VelmA100 - ARM Device in DFU Mode(USB0)"));

            QVERIFY(window.LoadImage(QStringLiteral(VELM_EXAMPLES_DIR "/blinky-velma100.hex")));
            // Connected before the click, so that even a job that ends at once is recorded.
            QSignalSpy finished(&window, &MainWindow::JobFinished);
            qt::FindControl<QPushButton>(&window, 1002)->click();
            QVERIFY(finished.wait(60000));
            QCOMPARE(uitest::FinishedResult(finished.front()), rc::Ok);
            QCOMPARE(window.Progress()->Caption(), QStringLiteral("PASS"));
            auto& context = window.Context();
            // The same offset applies on both sides: with an offset of 0x100, chip address base +
            // 0x100 is compared with buffer index 0x100.
            const auto flash = chip.Peek(context.imageBase + context.imageOffset, context.imageSize);
            QVERIFY(std::equal(flash.begin(), flash.end(), context.imageBuffer->begin() + context.imageOffset));

            device.Unplug();
            // The notice arrives asynchronously, so this keeps running the event loop until the
            // list is empty or ten seconds pass.
            QTRY_COMPARE_WITH_TIMEOUT(window.DeviceList()->count(), 0, 10000);
            QVERIFY(!qt::FindControl<QPushButton>(&window, 1002)->isEnabled());
        }
    }
};

QTEST_MAIN(WindowOverUsbTest)
#include "WindowOverUsbTest.moc"
