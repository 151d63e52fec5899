// SPDX-License-Identifier: Apache-2.0
#include "device/CountDevices.h"

#include "device/UsbBackend.h"

namespace velm {

std::uint32_t CountDevices(UsbBackend& backend, std::uint16_t vendorId, std::uint16_t productId)
{
    UsbDeviceList list;
    // A failed listing gives the same 0 as a bus without a match, so callers cannot tell the two
    // apart.
    if (!backend.GetDeviceList(list))
        return 0;
    std::uint32_t count = 0;
    for (const auto& device : list)
        if (device->VendorId() == vendorId && device->ProductId() == productId)
            ++count;
    return count;
}

} // namespace velm
