// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "device/UsbBackend.h"

#include <cstdint>
#include <span>

struct libusb_device_handle;

namespace velm {

// One bulk transfer of a batch: what to move, and afterwards how it went.
struct LibusbBulk {
    std::uint8_t endpoint = 0;
    std::uint8_t* data = nullptr;
    int length = 0;
    UsbTransferResult result;
};

// Submits every transfer of `batch` on `handle` at once, in order, each with
// `timeoutMs`, and handles libusb's events on the calling thread until all of
// them ended; so the batch costs one bus round trip and needs no thread of its
// own. Waits on a completion flag of this call, as libusb asks of threads
// that share a context: other threads may handle events (and run these
// completions) meanwhile, and this one may run theirs.
//
// A transfer that libusb did not end within its timeout and a grace period,
// or all of them when event handling fails, is cancelled and still waited
// for: none outlives the call, so the buffers may go when it returns.
//
// Status per transfer: finished, Ok (also when short); timed out or
// cancelled, Timeout; the device gone, NoDevice; stall, overflow and anything
// else, Error. `transferred` counts what moved before the end.
void RunLibusbBulkBatch(libusb_device_handle* handle, std::span<LibusbBulk> batch, unsigned timeoutMs);

} // namespace velm
