// SPDX-License-Identifier: Apache-2.0
#include "win32/OptionBytesWindow.h"

namespace velm::win32 {

// Stands in for the editor until it arrives: nothing is edited.
bool RunOptionBytesDialog(HWND, OptionByteImage&, std::uint16_t)
{
    return false;
}

} // namespace velm::win32
