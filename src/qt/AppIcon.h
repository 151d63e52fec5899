// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QIcon>
#include <QPixmap>

namespace velm::qt {

// The application icon: a chip with an arrow into it, drawn at the sizes the
// window system asks for.
QIcon AppIcon();

// The same picture at one size (side by side pixels), drawn for that size
// rather than scaled, so that the installed icon files match the window's.
QPixmap DrawAppIcon(int side);

} // namespace velm::qt
