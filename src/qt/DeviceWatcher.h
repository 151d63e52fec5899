// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QObject>
#include <QTimer>

#include <cstdint>
#include <utility>
#include <vector>

namespace velm {
class UsbBackend;
}

namespace velm::qt {

// Tells the window that devices came or went. The bus's own change notices
// are used where it has them; otherwise the bus is listed about once a second
// and only a real change is reported. Changed() is always emitted on the
// watcher's thread.
class DeviceWatcher : public QObject {
    Q_OBJECT
public:
    explicit DeviceWatcher(UsbBackend& backend, QObject* parent = nullptr, int pollMs = 1000);
    ~DeviceWatcher() override;

    bool Polling() const { return pollTimer_.isActive(); }

signals:
    void Changed();

private:
    using Signature = std::vector<std::pair<std::uint16_t, std::uint16_t>>;
    Signature ListSignature() const;
    void Poll();

    UsbBackend& backend_;
    int listenerId_ = -1;
    QTimer pollTimer_;
    Signature last_;
};

} // namespace velm::qt
