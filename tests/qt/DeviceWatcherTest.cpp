// SPDX-License-Identifier: Apache-2.0
// Following the bus: change notices where the bus has them, else polling
// that reports only a real change.
#include "sim/SimBus.h"
#include "chip/ModelTable.h"
#include "qt/DeviceWatcher.h"

#include <QSignalSpy>
#include <QtTest>

using velm::qt::DeviceWatcher;

namespace {

// A bus without change notices, as libusb on a platform without hot-plug.
class SilentBus : public velm::sim::SimBus {
public:
    bool HasChangeNotices() const override { return false; }
    int AddChangeListener(std::function<void()>) override
    {
        ++listenersAdded;
        return 0;
    }
    int listenersAdded = 0;
};

} // namespace

class DeviceWatcherTest : public QObject {
    Q_OBJECT

private slots:
    void noticesArriveOnTheWatchersThread()
    {
        velm::sim::SimBus bus;
        DeviceWatcher watcher(bus);
        QVERIFY(!watcher.Polling());
        QSignalSpy changed(&watcher, &DeviceWatcher::Changed);
        std::thread([&bus] { bus.Attach(velm::kVelmA100ChipId); }).join();
        QVERIFY(changed.wait(5000));
    }

    void pollingReportsOnlyRealChanges()
    {
        SilentBus bus;
        auto chip = bus.Attach(velm::kVelmA100ChipId);
        DeviceWatcher watcher(bus, nullptr, 10);
        QVERIFY(watcher.Polling());
        QCOMPARE(bus.listenersAdded, 0);
        QSignalSpy changed(&watcher, &DeviceWatcher::Changed);

        QTest::qWait(100); // ten polls of an unchanged bus
        QCOMPARE(changed.count(), 0);

        bus.Unplug(*chip);
        QTRY_COMPARE(changed.count(), 1);
        bus.Attach(velm::kVelmB200ChipId);
        QTRY_COMPARE(changed.count(), 2);
        QTest::qWait(100);
        QCOMPARE(changed.count(), 2);
    }
};

QTEST_MAIN(DeviceWatcherTest)
#include "DeviceWatcherTest.moc"
