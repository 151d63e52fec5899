// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string_view>

namespace velm {

// The outcome of a device operation, a step or a job. 0 is success; every
// value below kResultCount indexes the message table. A type of its own, so
// that a plain integer cannot pass for a result by mistake: a code outside
// the names below is written ResultCode{n}, and CodeValue gives the number.
enum class ResultCode : std::uint32_t {
    // Codes that this system produces.
    Ok = 0,
    Failed = 1,
    Mismatch = 2,
    WriteFailed = 28,
    SectorEraseFailed = 29,
    MassEraseFailed = 30,
    OutOfBounds = 31,
    PageEraseFailed = 36,
    ReadFailed = 37,
    RunAppFailed = 38,
    DeviceListFailed = 40,
    OpenUsbFailed = 41,
    SyncFailed = 43,
    GetFailed = 44,
    GetIdFailed = 46,
    ReadoutUnprotectFailed = 50,
    GetUidFailed = 51,
    GetSizeFailed = 52,
    GetOptionBytesFailed = 53,
    // Outside the message table: the user stopped the job (Ctrl-C). It is also
    // the exit status a shell gives a program ended by SIGINT.
    Stopped = 130,
};

inline constexpr std::uint32_t kResultCount = 54;
inline constexpr int kOperationCount = 13;

// The short names the code uses: rc::Ok, rc::WriteFailed, ...
namespace rc {
using enum ResultCode;
} // namespace rc

constexpr std::uint32_t CodeValue(ResultCode code) { return static_cast<std::uint32_t>(code); }

// Prints the number, so that test failures and logs show the code.
std::ostream& operator<<(std::ostream& out, ResultCode code);

// The jobs and steps, numbered as the job runner numbers its jobs.
enum class Operation : int {
    TargetConnect = 0,
    TargetDisconnect = 1,
    TargetDownload = 2,
    TargetEraseFullChip = 3,
    TargetEraseSectors = 4,
    TargetErasePages = 5,
    TargetProgram = 6,
    TargetVerify = 7,
    TargetBlankCheck = 8,
    TargetRunApp = 9,
    TargetProgramOptionBytes = 10,
    TargetReadData = 11,
    DeviceUpdateFile = 12,
};

// The user-visible text of a code; rc::Stopped gives "Stopped by the user.",
// other codes outside the table an empty text.
std::string_view ResultMessage(ResultCode code);

// The name of an operation; values outside the table give an empty text.
std::string_view OperationName(Operation operation);

} // namespace velm
