// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace velm {

class UsbBackend;
class UsbDeviceRef;

struct DeviceEntry {
    std::string text;     // e.g. "VelmA100 - ARM Device in DFU Mode(USB0)"
    std::uint16_t chipId; // the model's chip ID
    int index;            // position among the attached devices of that model
    std::string port;     // the USB port path, e.g. "1-4.2" (UsbDeviceRef::PortPath)
    std::shared_ptr<UsbDeviceRef> device; // the listed device, for probing it
};

// The device-list entries: model by model in ModelTable order, each model's
// devices by index, all from one listing of the bus.
std::vector<DeviceEntry> ListDeviceEntries(UsbBackend& backend);

} // namespace velm
