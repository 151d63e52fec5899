// SPDX-License-Identifier: Apache-2.0
#include "qt/OutcomeProgressBar.h"

#include <QPainter>
#include <QPixmap>
#include <QStyle>
#include <QStyleOptionFrame>

#include <algorithm>
#include <cmath>

namespace velm::qt {

// Paints a progress bar from the range and value that QProgressBar keeps, together with a caption
// and a set of colours. SetPos and SetCaption store the new state and request a repaint, and
// paintEvent then composes the whole bar in a pixmap. The caption gets its two colours by being
// drawn twice, the second time clipped to the filled part. The colours are plain fields, so
// assigning one does not by itself request a repaint.
OutcomeProgressBar::OutcomeProgressBar(QWidget* parent)
    : QProgressBar(parent)
{
    setTextVisible(true);
    setRange(0, 100);
    setValue(0);
    // Every pixel is painted by paintEvent.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void OutcomeProgressBar::SetPos(int position)
{
    // QProgressBar ignores a value outside its range, so without the clamp the bar would stay
    // where it was; with 0 to 100, a position of 130 becomes 100.
    setValue(std::clamp(position, minimum(), maximum()));
    update();
}

void OutcomeProgressBar::SetCaption(const QString& caption)
{
    if (caption == caption_)
        return;
    caption_ = caption;
    setAccessibleDescription(caption_);
    setToolTip(caption_);
    update();
}

QFont OutcomeProgressBar::CaptionFont() const
{
    // Crisp glyphs: every caption pixel is exactly the text colour of its
    // half, with no black fringe left under the white part.
    QFont captionFont = parentWidget() ? parentWidget()->font() : font();
    captionFont.setStyleStrategy(QFont::NoAntialias);
    return captionFont;
}

QString OutcomeProgressBar::ShownCaption() const
{
    // The 4 is the two-pixel frame on both sides; a bar narrower than that gets width 0 instead of
    // a negative one.
    const int innerWidth = std::max(0, width() - 4);
    return QFontMetrics(CaptionFont()).elidedText(caption_, Qt::ElideRight, innerWidth);
}

void OutcomeProgressBar::paintEvent(QPaintEvent*)
{
    const int lower = minimum();
    const int upper = maximum();
    const int position = std::max(value(), lower); // an unset bar reports lower - 1

    const qreal ratio = devicePixelRatioF();
    // The pixmap is sized in device pixels and told the ratio, so drawing below uses widget
    // coordinates and stays sharp on scaled screens.
    QPixmap frame(size() * ratio);
    frame.setDevicePixelRatio(ratio);
    QPainter painter(&frame);
    painter.setFont(CaptionFont());

    // An empty range has no fraction; the bar then shows nothing filled.
    const double fraction = upper > lower ? static_cast<double>(position - lower) / (upper - lower) : 0.0;

    // Flat sunken frame: a one-pixel dark edge outside a one-pixel light edge.
    const QRect client = rect();
    painter.fillRect(client, palette().color(QPalette::Window));
    painter.setPen(palette().color(QPalette::Dark));
    // A one-pixel pen makes drawRect cover one pixel more than the rectangle's width and height,
    // hence the extra -1 at the right and bottom.
    painter.drawRect(client.adjusted(0, 0, -1, -1));
    painter.setPen(palette().color(QPalette::Midlight));
    painter.drawRect(client.adjusted(1, 1, -2, -2));

    const QRect inner = client.adjusted(2, 2, -2, -2);
    painter.fillRect(inner, backgroundColor);

    const QString shown = ShownCaption();
    const QFontMetrics metrics(painter.font());
    const int textWidth = metrics.horizontalAdvance(shown);
    const int textHeight = metrics.height();
    const int x = inner.left() + (inner.width() - textWidth) / 2;
    const int y = inner.top() + (inner.height() - textHeight) / 2;

    const bool outcome = backgroundColor != runningColor;
    QRect bar = inner;
    // QRect's right edge is inclusive, hence the -1. An inner width of 101 at half range gives
    // 50.5, cut to 50 filled pixels; at fraction 0 the width is 0 and nothing is filled.
    bar.setRight(inner.left() + static_cast<int>(std::trunc(inner.width() * fraction)) - 1);
    if (bar.width() > 0)
        painter.fillRect(bar, outcome ? backgroundColor : barColor);

    const QRect textRect(x, y, textWidth, textHeight);
    painter.setPen(textColor);
    painter.drawText(textRect, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, shown);
    // Repeats the caption at the same place, clipped to the filled part, so a letter crossing the
    // bar's edge changes colour in mid-glyph.
    if (bar.width() > 0) {
        painter.setClipRect(bar);
        painter.setPen(outcome ? textColor : barTextColor);
        painter.drawText(textRect, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, shown);
    }
    painter.end();

    QPainter(this).drawPixmap(0, 0, frame);
}

} // namespace velm::qt
