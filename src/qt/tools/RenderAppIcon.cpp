// SPDX-License-Identifier: Apache-2.0
// Build tool: writes the window's icon as PNG files for the desktop's icon
// theme, OUTDIR/<side>x<side>/apps/NAME.png for each side given, or with
// --ico as one Windows icon file holding every side given (up to 256). The
// files come from the same drawing code as the window's icon, so the Linux
// and the Windows icon cannot drift from it.
#include "qt/AppIcon.h"

#include "WindowsIconFile.h"

#include <QByteArray>
#include <QDir>
#include <QGuiApplication>
#include <QPixmap>
#include <QSaveFile>
#include <QString>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// The sides from argv[first] on; false after saying which one is wrong.
bool ReadSides(int argc, char** argv, int first, long largest, std::vector<int>& sides)
{
    for (int i = first; i < argc; ++i) {
        char* end = nullptr;
        const long side = std::strtol(argv[i], &end, 10);
        if (end == argv[i] || *end != '\0' || side < 16 || side > largest) {
            std::fprintf(stderr, "%s: not an icon size: %s\n", argv[0], argv[i]);
            return false;
        }
        sides.push_back(static_cast<int>(side));
    }
    return true;
}

int WriteIco(const QString& file, const std::vector<int>& sides, const char* program)
{
    std::vector<QImage> images;
    for (const int side : sides)
        images.push_back(velm::qt::DrawAppIcon(side).toImage());
    QSaveFile out(file);
    if (!out.open(QIODevice::WriteOnly) || out.write(velm::qt::WindowsIconFile(images)) < 0 || !out.commit()) {
        std::fprintf(stderr, "%s: cannot write %s: %s\n", program, qPrintable(file), qPrintable(out.errorString()));
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    const bool ico = argc >= 2 && std::strcmp(argv[1], "--ico") == 0;
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s OUTDIR NAME SIDE...\n       %s --ico FILE.ico SIDE...\n", argv[0], argv[0]);
        return 64;
    }
    std::vector<int> sides;
    if (!ReadSides(argc, argv, 3, ico ? 256 : 1024, sides))
        return 64;
    // Drawing needs no display: a build machine has none.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);

    if (ico)
        return WriteIco(QString::fromLocal8Bit(argv[2]), sides, argv[0]);

    const QString outDir = QString::fromLocal8Bit(argv[1]);
    const QString name = QString::fromLocal8Bit(argv[2]);
    for (const int side : sides) {
        const QString dir = QStringLiteral("%1/%2x%2/apps").arg(outDir).arg(side);
        const QString file = QStringLiteral("%1/%2.png").arg(dir, name);
        if (!QDir().mkpath(dir) || !velm::qt::DrawAppIcon(side).save(file, "PNG")) {
            std::fprintf(stderr, "%s: cannot write %s\n", argv[0], qPrintable(file));
            return 1;
        }
    }
    return 0;
}
