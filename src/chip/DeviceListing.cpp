// SPDX-License-Identifier: Apache-2.0
#include "chip/DeviceListing.h"

#include "device/CountDevices.h"
#include "device/UsbBackend.h"
#include "chip/ModelTable.h"

#include <fmt/format.h>

namespace velm {

// Walks one listing of the bus once per model, so the entries come out grouped in table order; a
// failed listing gives an empty vector.
std::vector<DeviceEntry> ListDeviceEntries(UsbBackend& backend)
{
    std::vector<DeviceEntry> entries;
    UsbDeviceList list;
    if (!backend.GetDeviceList(list))
        return entries;
    for (const auto& model : kModelTable) {
        // Restarts for each model: one VelmA100 and two VelmB200 are numbered 0, then 0 and 1.
        int n = 0;
        for (const auto& device : list) {
            if (device->VendorId() != kBootRomVendorId || device->ProductId() != model.chipId)
                continue;
            entries.push_back({fmt::format("{} - ARM Device in DFU Mode(USB{})", model.displayName, n), model.chipId,
                               n, device->PortPath(), device});
            ++n;
        }
    }
    return entries;
}

} // namespace velm
