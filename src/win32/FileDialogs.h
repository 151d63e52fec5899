// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "platform/Platform.h"

#include <windows.h>

#include <optional>
#include <string>

namespace velm::win32 {

// The filter strings of the file dialogs, from the dialog layer's tables:
// label NUL patterns NUL ... NUL.
std::wstring OpenFilterText();
std::wstring SaveFilterText();

// The open-file dialog; nothing on Cancel. A UTF-8 path.
std::optional<std::string> ChooseOpenFile(HWND owner);
// The save-file dialog; the filter index counts from 0 in the order of the
// dialog layer's save filters.
std::optional<Platform::SaveChoice> ChooseSaveFile(HWND owner);

} // namespace velm::win32
