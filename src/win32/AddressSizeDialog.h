// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <windows.h>

namespace velm::dialog {
class AddressSizeForm;
}

namespace velm::win32 {

// "Set addr and size:" (template 137), modal over `owner`: shows the form's
// texts; OK writes the fields back into it (true), Cancel leaves it alone.
bool RunAddressSizeDialog(HWND owner, dialog::AddressSizeForm& form);

} // namespace velm::win32
