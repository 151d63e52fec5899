// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <windows.h>

namespace velm::win32 {

// The application icon (resource 128) at the system's size for `metric`
// (SM_CXICON or SM_CXSMICON), or Windows' own application icon when the
// program was built without one. Shared: never destroyed.
HICON AppIcon(int metric);

} // namespace velm::win32
