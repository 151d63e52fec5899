// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "device/UsbBackend.h"

#include <functional>
#include <map>

namespace velm::web {

// The bus as the browser lends it: navigator.usb (WebUSB). The core stays
// synchronous; each call awaits the browser's promise through ASYNCIFY, so
// the whole call chain into the module is suspended meanwhile and the page
// must not enter the module again until it returns (the page's one queue).
//
// The JavaScript half (usb.js) keeps the USBDevice objects; C++ sees them by
// number. A listed device keeps its number for as long as the page runs, so a
// reference stays valid after the device left (opening it then fails).
class WebUsbBackend : public UsbBackend {
public:
    bool GetDeviceList(UsbDeviceList& out) override;
    int AddChangeListener(std::function<void()> listener) override;
    void RemoveChangeListener(int id) override;

    // The page saw navigator.usb's connect or disconnect event.
    void NotifyChange();

protected:
    std::unique_ptr<UsbHandle> OpenDevice(const UsbDeviceRef& device, UsbOpenError& cause) override;

private:
    std::map<int, std::function<void()>> listeners_;
    int nextListener_ = 1;
};

} // namespace velm::web
