// SPDX-License-Identifier: Apache-2.0
#include "device/ResultCode.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <type_traits>

namespace velm {
namespace {

TEST(ResultCode, MessagesAtTheirCodes)
{
    // Sample rows from the table, including code 34 with its empty text. The strings are compared
    // exactly, so a change of wording has to be made here too.
    const std::pair<std::uint32_t, std::string_view> cases[] = {
        {0, "Operation was successful"},
        {2, "An internal error has occurred"},
        {21, "The hex file you dropped isn't compatible with this mode or device. Are you in MAINTENANCE mode? "
             "See HELP FAQ.HTM"},
        {28, "In application programming write failed."},
        {34, ""},
        {37, "In application programming read failed."},
        {40, "Get USB device list failed."},
        {43, "In system programming process 0x7F command failed."},
        {45, "In system programming process GetVersionAndReadProtectionStatus command failed."},
        {50, "In system programming process ReadoutUnprotect command failed."},
        {53, "Get option bytes failed."},
    };
    for (const auto& [code, text] : cases)
        EXPECT_EQ(ResultMessage(ResultCode{code}), text) << "code " << code;
    // 54 is the first number after the last sample and has no text. Stopped has the value 130, far
    // beyond that, and must still give its message.
    EXPECT_EQ(ResultMessage(ResultCode{54}), "");
    EXPECT_EQ(ResultMessage(rc::Stopped), "Stopped by the user.");
}

TEST(ResultCode, EveryCodeButThirtyFourHasAText)
{
    // Compares two truth values, so it fails both when another code loses its text and when 34
    // gains one.
    for (std::uint32_t code = 0; code < kResultCount; ++code)
        EXPECT_EQ(ResultMessage(ResultCode{code}).empty(), code == 34) << "code " << code;
}

TEST(ResultCode, OperationNames)
{
    // The order is that of the enumerators, because the loop casts each index to an Operation.
    // There are thirteen names, for 0 to 12. A new operation needs its name added here, or the
    // loop would read past the array.
    const char* expected[] = {"TargetConnect",    "TargetDisconnect",         "TargetDownload",
                              "TargetEraseFullChip", "TargetEraseSectors",    "TargetErasePages",
                              "TargetProgram",    "TargetVerify",             "TargetBlankCheck",
                              "TargetRunApp",     "TargetProgramOptionBytes", "TargetReadData",
                              "DeviceUpdateFile"};
    for (int i = 0; i < kOperationCount; ++i)
        EXPECT_EQ(OperationName(static_cast<Operation>(i)), expected[i]);
    // The loop checks positions only; this line ties a name to the enumerator itself.
    EXPECT_EQ(OperationName(Operation::TargetReadData), "TargetReadData");
    // The values just outside the range on either side, -1 and 13, give an empty name.
    EXPECT_EQ(OperationName(static_cast<Operation>(-1)), "");
    EXPECT_EQ(OperationName(static_cast<Operation>(13)), "");
}

// The named codes keep the numbers that exit statuses and the message table use.
TEST(ResultCode, NamedCodesKeepTheirNumbers)
{
    // Spelled out as literals on purpose of comparison: a renumbered constant fails here even if
    // the code that uses it still agrees with itself.
    const std::pair<ResultCode, std::uint32_t> cases[] = {
        {rc::Ok, 0},
        {rc::Failed, 1},
        {rc::Mismatch, 2},
        {rc::WriteFailed, 28},
        {rc::SectorEraseFailed, 29},
        {rc::MassEraseFailed, 30},
        {rc::OutOfBounds, 31},
        {rc::PageEraseFailed, 36},
        {rc::ReadFailed, 37},
        {rc::RunAppFailed, 38},
        {rc::DeviceListFailed, 40},
        {rc::OpenUsbFailed, 41},
        {rc::SyncFailed, 43},
        {rc::GetFailed, 44},
        {rc::GetIdFailed, 46},
        {rc::ReadoutUnprotectFailed, 50},
        {rc::GetUidFailed, 51},
        {rc::GetSizeFailed, 52},
        {rc::GetOptionBytesFailed, 53},
        {rc::Stopped, 130},
    };
    for (const auto& [code, value] : cases) {
        EXPECT_EQ(CodeValue(code), value);
        std::ostringstream printed;
        // Streaming a code prints its decimal number, not its message, so WriteFailed appears as
        // 28.
        printed << code;
        EXPECT_EQ(printed.str(), std::to_string(value));
    }
    // A plain integer is no result code.
    static_assert(!std::is_convertible_v<int, ResultCode>);
    // The other direction is closed too, so a code has to pass through CodeValue to become a
    // number. Both assertions concern implicit conversion only; ResultCode{code} with braces still
    // works, as the tests above show.
    static_assert(!std::is_convertible_v<ResultCode, std::uint32_t>);
}

} // namespace
} // namespace velm
