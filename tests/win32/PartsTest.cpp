// SPDX-License-Identifier: Apache-2.0
// The window's small parts that need no window: the command line, the file
// dialogs' filters, the registry settings and the restart registration.
#include "WindowDriver.h"

#include "win32/CommandLineText.h"
#include "win32/FileDialogs.h"
#include "win32/RegistrySettings.h"
#include "win32/RestartRegistration.h"
#include "win32/WideText.h"

#include <gtest/gtest.h>

namespace velm::win32 {
namespace {

// What the restart manager was asked for, seen at the call.
struct RestartRequest {
    bool made = false;
    std::wstring commandLine;
    DWORD flags = 0;
};
RestartRequest lastRestartRequest;

HRESULT WINAPI RecordRestart(PCWSTR commandLine, DWORD flags)
{
    lastRestartRequest = {true, commandLine != nullptr ? commandLine : L"", flags};
    return S_OK;
}

TEST(RestartRegistrationTest, ARestartOpensTheWindowWithoutTheImage)
{
    // Restart in every case the manager knows (no RESTART_NO_* flag), with no
    // arguments: a command-line image is never downloaded a second time.
    ASSERT_EQ(RegisterForRestart(&RecordRestart), S_OK);
    EXPECT_TRUE(lastRestartRequest.made);
    EXPECT_EQ(lastRestartRequest.commandLine, L"");
    EXPECT_EQ(lastRestartRequest.flags, 0u);

    // Where the system keeps the registration and tells it back, it holds
    // the same: no image path.
    ASSERT_EQ(RegisterForRestart(), S_OK);
    wchar_t registered[RESTART_MAX_CMD_LINE] = L"unread";
    DWORD size = RESTART_MAX_CMD_LINE;
    DWORD flags = 0;
    if (SUCCEEDED(::GetApplicationRestartSettings(::GetCurrentProcess(), registered, &size, &flags))) {
        EXPECT_EQ(std::wstring(registered), L"");
        EXPECT_EQ(flags, 0u);
    }
}

TEST(CommandLineTextTest, SkipsTheProgramNameAsTheRuntimeDoes)
{
    const std::pair<std::wstring_view, std::wstring_view> cases[] = {
        {L"VelmVovOvav.exe", L""},
        {L"VelmVovOvav.exe image.hex", L"image.hex"},
        {L"VelmVovOvav.exe   C:\\my files\\image.hex  ", L"C:\\my files\\image.hex  "},
        {L"\"C:\\Program Files\\VelmVovOvav.exe\" C:\\a b.hex", L"C:\\a b.hex"},
        {L"\"C:\\Program Files\\VelmVovOvav.exe\"\"quoted.hex\"", L"\"quoted.hex\""},
        {L"\"C:\\no end", L""},
        {L"prog\t\"x.hex\"", L"\"x.hex\""},
        {L"prog C:\\Übung\\образ.hex", L"C:\\Übung\\образ.hex"},
        {L"", L""},
    };
    for (const auto& [line, rest] : cases)
        EXPECT_EQ(ArgumentsAfterProgramName(line), rest) << Utf8(std::wstring(line));
}

TEST(FileDialogsTest, FiltersComeFromTheDialogLayersTables)
{
    using namespace std::string_literals;
    EXPECT_EQ(SaveFilterText(), L"Bin File(*.bin)\0*.bin\0Hex File(*.hex)\0*.hex\0S-record File(*.srec)\0*.srec\0\0"s);
    const std::wstring open = OpenFilterText();
    EXPECT_EQ(open.substr(0, 37), L"Hex/Bin Files(*.hex;*.bin)\0*.hex;*.bin\0"s.substr(0, 37));
    EXPECT_NE(open.find(L"All Files(*.*)\0*.*\0\0"s), std::wstring::npos);
    // Windows matches without regard to case: no upper-case copies.
    EXPECT_EQ(open.find(L"*.HEX"), std::wstring::npos);
}

TEST(RegistrySettingsTest, WritesUnderTheProgramsKeyAndReadsBack)
{
    test::WindowDriver::ClearSettings();
    RegistrySettings settings(test::kTestApplication);
    EXPECT_EQ(settings.KeyPath(),
              L"Software\\Local AppWizard-Generated Applications\\velm_win32_tests\\Settings");
    EXPECT_EQ(settings.ReadInt("UsbPort"), std::nullopt);
    settings.WriteInt("UsbPort", 3);
    settings.WriteInt("UsbPort", 3);
    EXPECT_EQ(settings.ReadInt("UsbPort"), 3);
    const std::string path = "C:\\Übung\\образ-映像.hex";
    settings.WriteString("FileName", path);
    EXPECT_EQ(settings.ReadString("FileName"), path);
    // The value is UTF-16 text in the registry, as any program reads it.
    wchar_t raw[64] = {};
    DWORD size = sizeof raw;
    ASSERT_EQ(::RegGetValueW(HKEY_CURRENT_USER, settings.KeyPath().c_str(), L"FileName", RRF_RT_REG_SZ, nullptr, raw,
                             &size),
              ERROR_SUCCESS);
    EXPECT_EQ(std::wstring(raw), L"C:\\Übung\\образ-映像.hex");
    EXPECT_EQ(RegistrySettings::ProgramBaseName(), L"velm_win32_tests");
    test::WindowDriver::ClearSettings();
}

} // namespace
} // namespace velm::win32
