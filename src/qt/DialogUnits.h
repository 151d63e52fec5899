// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QFont>
#include <QRect>

namespace velm::qt {

// Converts dialog-template units to pixels with a font's metrics: a
// horizontal unit is a quarter of the font's average character width, a
// vertical unit an eighth of its height.
class DialogUnits {
public:
    explicit DialogUnits(const QFont& font);

    int X(int units) const { return units * baseX_ / 4; }
    int Y(int units) const { return units * baseY_ / 8; }
    QRect Rect(int x, int y, int width, int height) const { return {X(x), Y(y), X(width), Y(height)}; }

    int BaseX() const { return baseX_; }
    int BaseY() const { return baseY_; }

private:
    int baseX_ = 8;
    int baseY_ = 16;
};

} // namespace velm::qt
