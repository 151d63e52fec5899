// SPDX-License-Identifier: Apache-2.0
// Build tool: writes the window's icon as PNG files for the desktop's icon
// theme, OUTDIR/<side>x<side>/apps/NAME.png for each side given. The files come
// from the same drawing code as the window's icon, so the two cannot drift.
#include "qt/AppIcon.h"

#include <QByteArray>
#include <QDir>
#include <QGuiApplication>
#include <QPixmap>
#include <QString>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s OUTDIR NAME SIDE...\n", argv[0]);
        return 64;
    }
    // Drawing needs no display: a build machine has none.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);

    const QString outDir = QString::fromLocal8Bit(argv[1]);
    const QString name = QString::fromLocal8Bit(argv[2]);
    for (int i = 3; i < argc; ++i) {
        char* end = nullptr;
        const long side = std::strtol(argv[i], &end, 10);
        if (end == argv[i] || *end != '\0' || side < 16 || side > 1024) {
            std::fprintf(stderr, "%s: not an icon size: %s\n", argv[0], argv[i]);
            return 64;
        }
        const QString dir = QStringLiteral("%1/%2x%2/apps").arg(outDir).arg(side);
        const QString file = QStringLiteral("%1/%2.png").arg(dir, name);
        if (!QDir().mkpath(dir) || !velm::qt::DrawAppIcon(static_cast<int>(side)).save(file, "PNG")) {
            std::fprintf(stderr, "%s: cannot write %s\n", argv[0], qPrintable(file));
            return 1;
        }
    }
    return 0;
}
