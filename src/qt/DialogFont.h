// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QFont>

namespace velm::qt {

// The dialogs' font: Consolas at the given point size, or a monospaced
// stand-in (DejaVu Sans Mono, else the system's fixed font) where Consolas is
// not installed, so that dialog units come out alike everywhere.
QFont MakeDialogFont(int pointSize);

} // namespace velm::qt
