#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace velm {

class UsbBackend;

struct DeviceEntry {
    std::string text;     // e.g. "VelmA100 - ARM Device in DFU Mode(USB0)"
    std::uint16_t chipId; // the model's chip ID
    int index;            // position among the attached devices of that model
};

// The device-list entries: model by model in ModelTable order, each model's
// devices by index.
std::vector<DeviceEntry> ListDeviceEntries(UsbBackend& backend);

} // namespace velm
