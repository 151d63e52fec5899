// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "device/UsbBackend.h"

#include <functional>
#include <memory>

namespace velm {

// The real bus, through libusb's default context. Every device reference and
// open handle keeps the context alive, so they may outlive the backend.
//
// Change notices come from libusb's hot-plug callbacks, pumped by a thread of
// this backend that runs only while at least one listener is registered. Where
// the platform has no hot-plug support, listeners are kept but never called
// (HasChangeNotices() tells the caller to poll instead).
class LibusbBackend : public UsbBackend {
public:
    LibusbBackend();
    ~LibusbBackend() override;
    LibusbBackend(const LibusbBackend&) = delete;
    LibusbBackend& operator=(const LibusbBackend&) = delete;

    bool GetDeviceList(UsbDeviceList& out) override;
    int AddChangeListener(std::function<void()> listener) override;
    void RemoveChangeListener(int id) override;

    // True when the library started and reports hot-plug support.
    bool HasChangeNotices() const override;

protected:
    std::unique_ptr<UsbHandle> OpenDevice(const UsbDeviceRef& device, UsbOpenError& cause) override;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace velm
