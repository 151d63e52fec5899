#pragma once

#include <cstdint>
#include <string_view>

namespace velm {

// 0 is success; every value indexes the message table.
using ResultCode = std::uint32_t;

inline constexpr ResultCode kResultCount = 54;
inline constexpr int kOperationCount = 13;

// Codes that this system produces.
namespace rc {
inline constexpr ResultCode Ok = 0;
inline constexpr ResultCode Failed = 1;
inline constexpr ResultCode Mismatch = 2;
inline constexpr ResultCode WriteFailed = 28;
inline constexpr ResultCode SectorEraseFailed = 29;
inline constexpr ResultCode OutOfBounds = 31;
inline constexpr ResultCode MassEraseFailed = 30;
inline constexpr ResultCode PageEraseFailed = 36;
inline constexpr ResultCode ReadFailed = 37;
inline constexpr ResultCode RunAppFailed = 38;
inline constexpr ResultCode DeviceListFailed = 40;
inline constexpr ResultCode OpenUsbFailed = 41;
inline constexpr ResultCode SyncFailed = 43;
inline constexpr ResultCode GetFailed = 44;
inline constexpr ResultCode GetIdFailed = 46;
inline constexpr ResultCode ReadoutUnprotectFailed = 50;
inline constexpr ResultCode GetUidFailed = 51;
inline constexpr ResultCode GetSizeFailed = 52;
inline constexpr ResultCode GetOptionBytesFailed = 53;
// Outside the message table: the user stopped the job (Ctrl-C). It is also
// the exit status a shell gives a program ended by SIGINT.
inline constexpr ResultCode Stopped = 130;
} // namespace rc

// Operation indexes, as the job runner numbers its jobs.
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

// The name of an operation index; indexes outside the table give an empty text.
std::string_view OperationName(int index);
inline std::string_view OperationName(Operation op) { return OperationName(static_cast<int>(op)); }

} // namespace velm
