// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "device/ResultCode.h"

#include <cstdint>
#include <string>
#include <vector>

namespace velm {

class Platform;
class UsbBackend;

// Reads the unique ID of the index-th attached device of that chip ID: the
// connect a job makes (the same Init), one read of the model's UID area, and
// the device released again. rc::Ok with `uid` in the chip's byte order, or
// the failing code with `uid` empty: the connect's (rc::DeviceListFailed when
// there is no such device, rc::OpenUsbFailed, ...; rc::ReadFailed for a
// read-protected chip, whose protection is never removed here: the question
// is answered No without reaching `platform`), rc::Failed for a chip ID with
// no memory map, rc::GetUidFailed when the read fails. Logs only what the
// connect logs. A non-empty `port` opens only the board at that USB port
// path (the index is then ignored).
ResultCode ReadBoardUid(UsbBackend& backend, Platform& platform, std::uint16_t chipId, int index,
                        std::vector<std::uint8_t>& uid, const std::string& port = {});

} // namespace velm
