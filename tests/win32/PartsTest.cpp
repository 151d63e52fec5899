// SPDX-License-Identifier: Apache-2.0
// The window's small parts that need no window: the command line, the file
// dialogs' filters and the registry settings.
#include "WindowDriver.h"

#include "win32/CommandLineText.h"
#include "win32/FileDialogs.h"
#include "win32/RegistrySettings.h"
#include "win32/WideText.h"

#include <gtest/gtest.h>

namespace velm::win32 {
namespace {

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
