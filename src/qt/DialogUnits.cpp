// SPDX-License-Identifier: Apache-2.0
#include "qt/DialogUnits.h"

#include <QFontMetrics>

namespace velm::qt {

DialogUnits::DialogUnits(const QFont& font)
{
    const QFontMetrics metrics(font);
    // The average width over the 52 Latin letters, rounded, as dialog templates assume.
    const int letters = metrics.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    baseX_ = qMax(1, (letters / 26 + 1) / 2);
    baseY_ = qMax(1, metrics.height());
}

} // namespace velm::qt
