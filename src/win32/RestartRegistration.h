// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <windows.h>

namespace velm::win32 {

// The call that registers a program with the system's restart manager
// (RegisterApplicationRestart's shape), so that tests can see what is asked.
using RegisterRestartCall = HRESULT(WINAPI*)(PCWSTR commandLine, DWORD flags);

// Asks the restart manager to start the window again after a crash, a hang,
// an update or a reboot (restart only: there is no unsaved work to recover).
// The restart gets no arguments: a command-line start downloads its image
// at once, and a restart must never program a board a second time.
HRESULT RegisterForRestart(RegisterRestartCall call = &::RegisterApplicationRestart);

} // namespace velm::win32
