/*
 * Builds the device list by asking CountDevices about each model of kModelTable in turn; a model
 * with none attached adds no entry, and numbering starts again at 0 for the next.
 */
#include "target/DeviceListing.h"

#include "device/CountDevices.h"
#include "target/ModelTable.h"

#include <fmt/format.h>

namespace velm {

std::vector<DeviceEntry> ListDeviceEntries(UsbBackend& backend)
{
    std::vector<DeviceEntry> entries;
    for (const auto& model : kModelTable) {
        const std::uint32_t count = CountDevices(backend, kBootRomVendorId, model.chipId);
        for (std::uint32_t n = 0; n < count; ++n)
            entries.push_back({fmt::format("{} - ARM Device in DFU Mode(USB{})", model.displayName, n),
                               model.chipId, static_cast<int>(n)});
    }
    return entries;
}

} // namespace velm
