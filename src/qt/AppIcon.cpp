// SPDX-License-Identifier: Apache-2.0
#include "qt/AppIcon.h"

#include <QPainter>
#include <QPainterPath>

namespace velm::qt {

// Paints the icon from shapes laid out on a grid of 32 by 32 units, scaled to the requested side.
// AppIcon() calls this once for each size it offers and puts the results into one icon. Later
// shapes cover earlier ones, so the drawing order matters.
QPixmap DrawAppIcon(int side)
{
    QPixmap pixmap(side, side);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    // Pixels per grid unit: a side of 48 gives 1.5, a side of 16 gives 0.5.
    const qreal s = side / 32.0;

    // Pins on all four sides.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(150, 150, 160));
    for (int i = 0; i < 4; ++i) {
        // Pins start at 8, 13, 18 and 23 units.
        const qreal at = (8 + i * 5) * s;
        p.drawRect(QRectF(at, 2 * s, 2.5 * s, 4 * s));
        p.drawRect(QRectF(at, 26 * s, 2.5 * s, 4 * s));
        p.drawRect(QRectF(2 * s, at, 4 * s, 2.5 * s));
        p.drawRect(QRectF(26 * s, at, 4 * s, 2.5 * s));
    }
    // The package.
    p.setBrush(QColor(40, 44, 52));
    // The package spans 5 to 27 units and covers the innermost unit of each pin.
    p.drawRoundedRect(QRectF(5 * s, 5 * s, 22 * s, 22 * s), 2.5 * s, 2.5 * s);
    // The arrow: an image going into the chip.
    p.setBrush(QColor(128, 128, 255));
    QPainterPath arrow;
    arrow.moveTo(13 * s, 9 * s);
    arrow.lineTo(19 * s, 9 * s);
    arrow.lineTo(19 * s, 16 * s);
    arrow.lineTo(23 * s, 16 * s);
    arrow.lineTo(16 * s, 23.5 * s);
    arrow.lineTo(9 * s, 16 * s);
    arrow.lineTo(13 * s, 16 * s);
    arrow.closeSubpath();
    p.drawPath(arrow);
    return pixmap;
}

QIcon AppIcon()
{
    QIcon icon;
    for (int side : {16, 24, 32, 48, 64})
        icon.addPixmap(DrawAppIcon(side));
    return icon;
}

} // namespace velm::qt
