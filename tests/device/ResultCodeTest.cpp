#include "device/ResultCode.h"

#include <gtest/gtest.h>

namespace velm {
namespace {

TEST(ResultCode, MessagesAtTheirCodes)
{
    const std::pair<ResultCode, std::string_view> cases[] = {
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
        EXPECT_EQ(ResultMessage(code), text) << "code " << code;
    EXPECT_EQ(ResultMessage(54), "");
}

TEST(ResultCode, EveryCodeButThirtyFourHasAText)
{
    for (ResultCode code = 0; code < kResultCount; ++code)
        EXPECT_EQ(ResultMessage(code).empty(), code == 34) << "code " << code;
}

TEST(ResultCode, OperationNames)
{
    const char* expected[] = {"TargetConnect",    "TargetDisconnect",         "TargetDownload",
                              "TargetEraseFullChip", "TargetEraseSectors",    "TargetErasePages",
                              "TargetProgram",    "TargetVerify",             "TargetBlankCheck",
                              "TargetRunApp",     "TargetProgramOptionBytes", "TargetReadData",
                              "DeviceUpdateFile"};
    for (int i = 0; i < kOperationCount; ++i)
        EXPECT_EQ(OperationName(i), expected[i]);
    EXPECT_EQ(OperationName(Operation::TargetReadData), "TargetReadData");
    EXPECT_EQ(OperationName(-1), "");
    EXPECT_EQ(OperationName(13), "");
}

} // namespace
} // namespace velm
