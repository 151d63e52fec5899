// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "device/UsbBackend.h"

namespace velm {

// Whether a listed device could be used right now: opens it, claims
// interface 0 and releases it again. None: ready. Busy: it opened but another
// program holds the interface. Otherwise the cause Open gave. Sends nothing
// to the device.
UsbOpenError ProbeDevice(UsbBackend& backend, const UsbDeviceRef& device);

} // namespace velm
