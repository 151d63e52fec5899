// SPDX-License-Identifier: Apache-2.0
// The display queue on Qt's own GUI thread: calls from a worker are carried
// out on the window's thread in the order the job made them, answers wait in
// a real message box, and progress shows at the next frame without any
// further call. The queue's rules themselves are tested in tests/dialog.
#include "support/UiTestSupport.h"

#include "sim/SimBus.h"
#include "qt/NoWheelComboBox.h"
#include "qt/MainWindow.h"
#include "qt/OutcomeProgressBar.h"

#include <QAbstractButton>
#include <QFileInfo>
#include <QSettings>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QtTest>

#include <thread>

#include <sys/stat.h>

using velm::qt::MainWindow;

class QtPlatformTest : public QObject {
    Q_OBJECT

private slots:
    void init()
    {
        settings_ = std::make_unique<velm::uitest::TempSettings>();
        window_ = std::make_unique<MainWindow>(bus_);
        window_->show();
    }
    void cleanup()
    {
        window_.reset();
        settings_.reset();
    }

    void everythingBeforeAQuestionShowsFirst()
    {
        struct Seen {
            QString log;
            int position = -1;
            QString caption;
            QColor background;
            bool logEnabled = true;
        } seen;
        QTimer watch;
        connect(&watch, &QTimer::timeout, this, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box)
                return;
            watch.stop();
            seen = {window_->LogText(), window_->Progress()->value(), window_->Progress()->Caption(),
                    window_->Progress()->backgroundColor, window_->DeviceList()->isEnabled()};
            box->button(QMessageBox::Yes)->click();
        });
        watch.start(5);

        bool answer = false;
        auto& platform = window_->Platform();
        std::thread worker([&] {
            platform.AppendLog("stale");
            platform.ClearLog();
            platform.EnableJobControls(false);
            platform.AppendLog("one");
            platform.SetProgressRange(10);
            for (int page = 0; page <= 7; ++page) {
                platform.SetProgressPos(page);
                platform.SetProgressCaption("Program: " + std::to_string(page));
            }
            platform.SetProgressBackground({0, 155, 0});
            platform.AppendLog("two\r\nlines");
            answer = platform.AskYesNo("Remove it?");
        });
        QTRY_VERIFY_WITH_TIMEOUT(!watch.isActive(), 10000);
        worker.join();

        QVERIFY(answer);
        QCOMPARE(seen.log, QStringLiteral("one\ntwo\nlines\n"));
        QCOMPARE(seen.position, 7);
        QCOMPARE(seen.caption, QStringLiteral("Program: 7"));
        QCOMPARE(seen.background, QColor(0, 155, 0));
        QVERIFY(!seen.logEnabled);
    }

    void progressAloneShowsWithinAFrame()
    {
        auto& platform = window_->Platform();
        std::thread worker([&] {
            platform.SetProgressRange(4);
            platform.SetProgressPos(3);
            platform.SetProgressCaption("Verify: 08000300H");
        });
        worker.join();
        QTRY_COMPARE(window_->Progress()->value(), 3);
        QCOMPARE(window_->Progress()->maximum(), 4);
        QCOMPARE(window_->Progress()->Caption(), QStringLiteral("Verify: 08000300H"));
    }

    // The settings file is written when a value changes, and left alone
    // (no rewrite, no disk flush) when a job writes the value it holds.
    void settingsFileChangesOnlyWithItsValues()
    {
        window_.reset();
        const QString file = QSettings(QStringLiteral("Local AppWizard-Generated Applications"),
                                       QStringLiteral("VelmVovOvav"))
                                 .fileName();
        auto inode = [&file] {
            struct stat info {};
            return ::stat(QFile::encodeName(file).constData(), &info) == 0 ? info.st_ino : 0;
        };
        auto writeAndSync = [](const QVariant& value) {
            velm::qt::QtPlatform gui(nullptr);
            gui.WriteSetting(QStringLiteral("UsbPort"), value);
        }; // the store syncs when it goes
        writeAndSync(3);
        const auto first = inode();
        QVERIFY(first != 0);
        writeAndSync(3);
        QCOMPARE(inode(), first);
        writeAndSync(QStringLiteral("3")); // read back as text, the same value
        QCOMPARE(inode(), first);
        writeAndSync(4);
        QVERIFY(inode() != first);
        velm::qt::QtPlatform gui(nullptr);
        QCOMPARE(gui.ReadSettingInt(QStringLiteral("UsbPort")), std::optional<int>(4));
    }

private:
    velm::sim::SimBus bus_;
    std::unique_ptr<velm::uitest::TempSettings> settings_;
    std::unique_ptr<MainWindow> window_;
};

QTEST_MAIN(QtPlatformTest)
#include "QtPlatformTest.moc"
