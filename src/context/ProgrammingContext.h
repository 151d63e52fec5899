// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "device/ResultCode.h"
#include "context/EraseMode.h"
#include "image/ImageSegments.h"
#include "chip/OptionByteImage.h"
#include "chip/TargetDescriptor.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace velm {

class Device;

// Both image buffers hold the flash of the larger model. Chip address
// imageBase + i lives at index i; 0xFF means nothing to write there.
inline constexpr std::size_t kImageBufferSize = 0x60000;
using ImageBuffer = std::array<std::uint8_t, kImageBufferSize>;

// The one state record of the tool: selected model, loaded image, Download
// choices, next job and the running job's device. The window thread writes it
// while no job runs; a job's worker uses it while every control that edits it
// is disabled. The worker writes three things: `device` (for the job's
// span), the readBuffer, and `target`, whose flashSize and sramSize the
// connect lowers to what the chip reports (ReadDeviceInfo); they stay lowered
// until the next SelectTargetProfile of another model. Fields in record order.
struct ProgrammingContext {
    ProgrammingContext();
    ~ProgrammingContext();
    ProgrammingContext(const ProgrammingContext&) = delete;
    ProgrammingContext& operator=(const ProgrammingContext&) = delete;

    bool commandLineRun = false;
    std::unique_ptr<Device> device; // set only while a job runs
    std::uint32_t imageSize = 0;         // from imageOffset on; imageOffset + imageSize <= kImageBufferSize
    std::uint32_t imageBase = 0x08000000;
    std::uint32_t imageOffset = 0;
    EraseMode eraseMode = EraseMode::Sectors;
    bool programEnabled = true;
    bool verifyEnabled = true;
    bool optionBytesEnabled = false;
    bool runAppEnabled = false;
    // Download: leave alone what the chip already holds (not with a full erase).
    bool skipUnchanged = false;
    OptionByteImage optionBytes;
    std::uint32_t imageChecksum = 0;
    TargetDescriptor target = kVelmA100Target; // flashSize and sramSize: lowered by the worker at connect
    std::unique_ptr<ImageBuffer> imageBuffer; // allocated once, never null
    std::unique_ptr<ImageBuffer> readBuffer;  // allocated once, never null
    std::uint16_t chipId = 0;
    std::uint32_t usbIndex = 0;
    // When set, the connect opens only the board at this USB port path and
    // usbIndex is ignored: a job started for one board never reaches another.
    std::string port;
    Operation jobKind = Operation::TargetConnect;
    // The bytes the image file defines (buffer indexes). Erase, program and
    // verify touch only these; imageOffset and imageSize keep their meaning
    // for the load message and the checksum.
    ImageSegments segments;
    // The connected chip's unique ID as it came off the chip (ReadDeviceInfo
    // fills it; empty until a connect read it). Written by the worker.
    std::vector<std::uint8_t> uniqueId;
    // Chip address ranges whose bytes are secret (a key from a values file):
    // a verify mismatch there names the block, never a byte of it.
    struct HiddenBlock {
        std::uint32_t address = 0;
        std::uint32_t length = 0;
        std::string name; // "pool keys"
    };
    std::vector<HiddenBlock> hiddenBlocks;

    // Switches the model: memory map and option-byte defaults. Selecting the
    // current model changes nothing; a loaded image stays, its base becomes
    // the flash base. IDs outside the model table are ignored.
    void SelectTargetProfile(std::uint16_t newId);
};

} // namespace velm
