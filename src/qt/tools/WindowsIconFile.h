// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QByteArray>
#include <QImage>

#include <vector>

namespace velm::qt {

// The images as one Windows icon file (.ico), in the order given. Sides below
// 256 become 32-bit BGRA bitmaps with their AND mask, which every reader of
// icons takes; a side of 256 is stored as PNG, as Windows expects there.
// Every image must be square, 16 to 256 pixels a side.
QByteArray WindowsIconFile(const std::vector<QImage>& images);

} // namespace velm::qt
