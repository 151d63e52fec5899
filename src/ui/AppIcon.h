#pragma once

#include <QIcon>

namespace velm::ui {

// The application icon: a chip with an arrow into it, drawn at the sizes the
// window system asks for.
QIcon AppIcon();

} // namespace velm::ui
