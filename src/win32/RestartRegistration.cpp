// SPDX-License-Identifier: Apache-2.0
#include "win32/RestartRegistration.h"

namespace velm::win32 {

HRESULT RegisterForRestart(RegisterRestartCall call)
{
    // An empty command line: the window, with no image.
    return call(L"", 0);
}

} // namespace velm::win32
