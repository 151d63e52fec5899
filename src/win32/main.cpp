// SPDX-License-Identifier: Apache-2.0
#include <windows.h>

// Replaced by the window proper.
int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int)
{
    return 0;
}
