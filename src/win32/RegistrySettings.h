// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <optional>
#include <string>

namespace velm::win32 {

// The per-user settings in the registry:
// HKCU\Software\<organisation>\<application>\<section>. Values are written
// only when they change: every job stores "UsbPort", nearly always with the
// value it already holds.
class RegistrySettings {
public:
    // `application`: the program's base name, as the window's settings are
    // kept per program.
    RegistrySettings(std::wstring application);

    // The key path below HKEY_CURRENT_USER.
    const std::wstring& KeyPath() const { return keyPath_; }

    std::optional<int> ReadInt(const std::string& name) const;
    std::optional<std::string> ReadString(const std::string& name) const;
    void WriteInt(const std::string& name, int value);
    void WriteString(const std::string& name, const std::string& value);

    // The running program's base name: its file name without folder and extension.
    static std::wstring ProgramBaseName();

private:
    std::wstring keyPath_;
};

} // namespace velm::win32
