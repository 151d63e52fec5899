// SPDX-License-Identifier: Apache-2.0
#include "win32/RegistrySettings.h"

#include "dialog/DialogTexts.h"
#include "win32/WideText.h"

#include <windows.h>

#include <vector>

namespace velm::win32 {
namespace texts = dialog::texts;

// Reads and writes per-user settings as DWORD and string values under one key path, which the
// constructor fixes. Names and texts are converted from UTF-8 to UTF-16 on the way in and back on
// the way out, and a reader returns nullopt when the value is absent or has another type. Each
// writer first calls its matching reader, so a failed read counts as a difference and leads to a
// write.
RegistrySettings::RegistrySettings(std::wstring application)
    : keyPath_(L"Software\\" + Wide(texts::kSettingsOrganization) + L"\\" + application + L"\\"
               + Wide(texts::kSettingsSection))
{
}

std::wstring RegistrySettings::ProgramBaseName()
{
    std::vector<wchar_t> buffer(32768);
    const DWORD length = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    std::wstring name(buffer.data(), length);
    if (const auto slash = name.find_last_of(L"\\/"); slash != std::wstring::npos)
        name.erase(0, slash + 1);
    // A dot at index 0 stays, so ".tool" is kept whole, while "flash.v2.exe" loses only its last
    // part and gives "flash.v2".
    if (const auto dot = name.rfind(L'.'); dot != std::wstring::npos && dot > 0)
        name.erase(dot);
    return name.empty() ? Wide(texts::kSettingsApplication) : name;
}

std::optional<int> RegistrySettings::ReadInt(const std::string& name) const
{
    DWORD value = 0;
    DWORD size = sizeof value;
    if (::RegGetValueW(HKEY_CURRENT_USER, keyPath_.c_str(), Wide(name).c_str(), RRF_RT_REG_DWORD, nullptr, &value,
                       &size)
        != ERROR_SUCCESS)
        return std::nullopt;
    return static_cast<int>(value);
}

std::optional<std::string> RegistrySettings::ReadString(const std::string& name) const
{
    const std::wstring value = Wide(name);
    DWORD size = 0;
    if (::RegGetValueW(HKEY_CURRENT_USER, keyPath_.c_str(), value.c_str(), RRF_RT_REG_SZ, nullptr, nullptr, &size)
        != ERROR_SUCCESS)
        return std::nullopt;
    // The size is in bytes: 12 give 7 characters, one to spare. If the value grows between the two
    // calls, the second fails and the caller gets nullopt.
    std::wstring text(size / sizeof(wchar_t) + 1, L'\0');
    size = static_cast<DWORD>(text.size() * sizeof(wchar_t));
    if (::RegGetValueW(HKEY_CURRENT_USER, keyPath_.c_str(), value.c_str(), RRF_RT_REG_SZ, nullptr, text.data(),
                       &size)
        != ERROR_SUCCESS)
        return std::nullopt;
    // Without this cut the terminators would count as text, and WriteString would find every
    // stored value different.
    text.resize(wcsnlen(text.c_str(), text.size()));
    return Utf8(text);
}

void RegistrySettings::WriteInt(const std::string& name, int value)
{
    if (ReadInt(name) == value)
        return;
    const DWORD data = static_cast<DWORD>(value);
    ::RegSetKeyValueW(HKEY_CURRENT_USER, keyPath_.c_str(), Wide(name).c_str(), REG_DWORD, &data, sizeof data);
}

void RegistrySettings::WriteString(const std::string& name, const std::string& value)
{
    if (ReadString(name) == value)
        return;
    const std::wstring text = Wide(value);
    ::RegSetKeyValueW(HKEY_CURRENT_USER, keyPath_.c_str(), Wide(name).c_str(), REG_SZ, text.c_str(),
                      static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
}

} // namespace velm::win32
