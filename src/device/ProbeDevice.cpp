// SPDX-License-Identifier: Apache-2.0
#include "device/ProbeDevice.h"

namespace velm {

// Tests whether a device is ready for use: a null handle returns the cause Open stored, a failed
// claim goes through ClaimError (-6 gives Busy), and returning closes the handle.
UsbOpenError ProbeDevice(UsbBackend& backend, const UsbDeviceRef& device)
{
    UsbOpenError cause = UsbOpenError::None;
    const std::unique_ptr<UsbHandle> handle = backend.Open(device, &cause);
    if (handle == nullptr)
        return cause;
    const int claimed = handle->ClaimInterface(0);
    if (claimed != 0)
        return ClaimError(claimed);
    handle->ReleaseInterface(0);
    return UsbOpenError::None;
}

} // namespace velm
