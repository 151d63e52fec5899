// SPDX-License-Identifier: Apache-2.0
#include "qt/DialogFont.h"

#include <QFontDatabase>
#include <QFontInfo>

namespace velm::qt {

// Returns the first listed family that is really installed, else the system's fixed font, at the
// requested size.
QFont MakeDialogFont(int pointSize)
{
    for (const char* family : {"Consolas", "DejaVu Sans Mono"}) {
        QFont font(QString::fromLatin1(family), pointSize);
        // Qt quietly substitutes another font for a missing family, so the resolved name is
        // compared.
        if (QFontInfo(font).family().compare(QString::fromLatin1(family), Qt::CaseInsensitive) == 0)
            return font;
    }
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSize(pointSize);
    return font;
}

} // namespace velm::qt
