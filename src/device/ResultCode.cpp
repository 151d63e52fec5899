// SPDX-License-Identifier: Apache-2.0
#include "device/ResultCode.h"

#include <array>
#include <ostream>

namespace velm {
namespace {

// Turns result codes and operation numbers into text by using the number as an index into a
// constant table. An entry's position is its code, so inserting, removing or reordering a line
// shifts the text of every later code: "In application programming write failed." must stay at
// index 28 to match WriteFailed. The lookups check the range first and return views of string
// literals, which stay valid for the whole run. Too many entries for kResultCount fail to compile,
// but too few are silently filled up with empty views at the end.
constexpr std::array<std::string_view, kResultCount> kMessages = {
    "Operation was successful",
    "An error has occurred",
    "An internal error has occurred",
    "An error occurred during the transfer",
    "The transfer timed out.",
    "Possible mismatch between file size and size programmed",
    "File sent out of order by PC. Target might not be programmed correctly.",
    "The interface firmware FAILED to reset/halt the target MCU",
    "The interface firmware FAILED to download the flash programming algorithms to the target MCU",
    "The interface firmware FAILED to download the flash data contents to be programmed",
    "The interface firmware FAILED to initialize the target MCU",
    "The interface firmware ABORTED programming. Image is trying to set security bits",
    "The interface firmware FAILED to unlock the target for programming",
    "Flash algorithm erase sector command FAILURE",
    "Flash algorithm erase all command FAILURE",
    "Flash algorithm write command FAILURE",
    "End of stream has been reached",
    "End of stream is unknown",
    "The hex file cannot be decoded. Checksum calculation failure occurred.",
    "The hex file cannot be decoded. Parser logic failure occurred.",
    "The hex file cannot be programmed. Logic failure occurred.",
    "The hex file you dropped isn't compatible with this mode or device. Are you in MAINTENANCE mode? See HELP FAQ.HTM",
    "The hex file offset load address is not correct.",
    "The starting address for the bootloader update is wrong.",
    "The starting address for the interface update is wrong.",
    "The application file format is unknown and cannot be parsed and/or processed.",
    "In application programming initialization failed.",
    "In application programming uninit failed.",
    "In application programming write failed.",
    "In application programming sector erase failed.",
    "In application programming mass erase failed.",
    "In application programming aborted due to an out of bounds address.",
    "In application programming not supported on this device.",
    "In application programming failed because the update sent was incomplete.",
    "",
    "The bootloader CRC did not pass.",
    "In application programming page erase failed.",
    "In application programming read failed.",
    "In application programming run application failed.",
    "In application programming write option bytes failed.",
    "Get USB device list failed.",
    "Open USB failed.",
    "Open COM failed.",
    "In system programming process 0x7F command failed.",
    "In system programming process Get command failed.",
    "In system programming process GetVersionAndReadProtectionStatus command failed.",
    "In system programming process GetID command failed.",
    "In system programming process WriteProtect command failed.",
    "In system programming process WriteUnprotect command failed.",
    "In system programming process ReadoutProtect command failed.",
    "In system programming process ReadoutUnprotect command failed.",
    "Get UID failed.",
    "Get FLASH/SRAM size failed.",
    "Get option bytes failed.",
};

// Kept in the order of the Operation values, counted across the rows: TargetEraseSectors opens the
// second row at index 4 and DeviceUpdateFile ends the table at 12. A new operation needs its
// enumerator, its name here and a larger kOperationCount together.
constexpr std::array<std::string_view, kOperationCount> kOperationNames = {
    "TargetConnect",     "TargetDisconnect",         "TargetDownload", "TargetEraseFullChip",
    "TargetEraseSectors", "TargetErasePages",        "TargetProgram",  "TargetVerify",
    "TargetBlankCheck",  "TargetRunApp",             "TargetProgramOptionBytes",
    "TargetReadData",    "DeviceUpdateFile",
};

} // namespace

// Takes any number a ResultCode can hold, including ones without an enumerator.
std::string_view ResultMessage(ResultCode code)
{
    // Stopped is 130, far past the last index of 53, so without this test ahead of the lookup it
    // would get the empty text.
    if (code == rc::Stopped)
        return "Stopped by the user.";
    // The value is unsigned, so the single upper bound is enough: 53 gives the last message and 54
    // already gives an empty view.
    const std::uint32_t value = CodeValue(code);
    return value < kMessages.size() ? kMessages[value] : std::string_view{};
}

std::string_view OperationName(Operation operation)
{
    // Operation is backed by a signed int, so both ends need checking before the cast to size_t;
    // -1 would otherwise turn into a huge index.
    const int index = static_cast<int>(operation);
    return index >= 0 && index < kOperationCount ? kOperationNames[static_cast<std::size_t>(index)]
                                                 : std::string_view{};
}

// The conversion matters: a scoped enum doesn't turn into a number by itself, and streaming the
// code directly would call this operator again without end.
std::ostream& operator<<(std::ostream& out, ResultCode code) { return out << CodeValue(code); }

} // namespace velm
