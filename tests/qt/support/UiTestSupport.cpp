// SPDX-License-Identifier: Apache-2.0
#include "support/UiTestSupport.h"

#include <QDir>
#include <QPixmap>
#include <QSettings>
#include <QTest>
#include <QWidget>

namespace velm::uitest {

QString SaveScreenshot(QWidget& widget, const QString& name)
{
    const QString dir = QStringLiteral(VELM_SCREENSHOT_DIR);
    QDir().mkpath(dir);
    const QString path = dir + QLatin1Char('/') + name + QStringLiteral(".png");
    // Scroll bars and layouts settle in the event loop; show what a user would see.
    QTest::qWait(30);
    return widget.grab().save(path) ? path : QString();
}

TempSettings::TempSettings()
{
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir_.path());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, dir_.path());
}

TempSettings::~TempSettings() = default;

} // namespace velm::uitest
