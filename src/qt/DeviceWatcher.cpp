// SPDX-License-Identifier: Apache-2.0
#include "qt/DeviceWatcher.h"

#include "device/UsbBackend.h"

#include <QPointer>

namespace velm::qt {

// Reports device changes in one of two ways, chosen once at construction. A backend with change
// notices gets a listener that queues Changed; for others a timer runs Poll(), which compares the
// bus with the last list seen.
DeviceWatcher::DeviceWatcher(UsbBackend& backend, QObject* parent, int pollMs)
    : QObject(parent)
    , backend_(backend)
{
    if (backend_.HasChangeNotices()) {
        // The listener may run on any thread: it only posts.
        QPointer<DeviceWatcher> self(this);
        listenerId_ = backend_.AddChangeListener([self] {
            if (self)
                QMetaObject::invokeMethod(self, &DeviceWatcher::Changed, Qt::QueuedConnection);
        });
        return;
    }
    // Taken before the timer starts, so devices already present are not reported as new.
    last_ = ListSignature();
    connect(&pollTimer_, &QTimer::timeout, this, &DeviceWatcher::Poll);
    pollTimer_.start(pollMs);
}

DeviceWatcher::~DeviceWatcher()
{
    if (listenerId_ >= 0)
        backend_.RemoveChangeListener(listenerId_);
}

DeviceWatcher::Signature DeviceWatcher::ListSignature() const
{
    UsbDeviceList devices;
    backend_.GetDeviceList(devices);
    Signature signature;
    signature.reserve(devices.size());
    // The IDs are kept in list order, so a different order also counts as a change.
    for (const auto& device : devices)
        signature.emplace_back(device->VendorId(), device->ProductId());
    return signature;
}

void DeviceWatcher::Poll()
{
    Signature now = ListSignature();
    if (now == last_)
        return;
    // Stored before the signal, so a poll that runs during a slot compares with the new list.
    last_ = std::move(now);
    emit Changed();
}

} // namespace velm::qt
