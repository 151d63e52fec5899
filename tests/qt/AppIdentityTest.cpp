// SPDX-License-Identifier: Apache-2.0
// What the program tells the desktop and the user about itself: one version
// (the project's) in the title, the About box and the application, and the
// desktop entry's name, which must name a desktop file that is installed.
#include "support/UiTestSupport.h"

#include "sim/SimBus.h"
#include "qt/AboutDialog.h"
#include "qt/Application.h"
#include "qt/MainWindow.h"

#include <QFileInfo>
#include <QLabel>
#include <QtTest>

#include <memory>

class AppIdentityTest : public QObject {
    Q_OBJECT

private slots:
    void theVersionIsTheProjects()
    {
        QCOMPARE(QCoreApplication::applicationVersion(), QStringLiteral(VELM_PROJECT_VERSION));

        velm::uitest::TempSettings settings;
        velm::sim::SimBus bus;
        velm::qt::MainWindow window(bus);
        QCOMPARE(window.windowTitle(), QStringLiteral("Velm Dfu Tool V" VELM_PROJECT_VERSION));

        velm::qt::AboutDialog about;
        QStringList texts;
        for (const QLabel* label : about.findChildren<QLabel*>())
            if (!label->text().isEmpty())
                texts << label->text();
        QVERIFY2(texts.contains(QStringLiteral("VelmVovOvav, Version " VELM_PROJECT_VERSION)),
                 qPrintable(texts.join(QLatin1String(" | "))));
    }

    void theDesktopFileNameNamesTheDesktopEntry()
    {
        const QString name = QGuiApplication::desktopFileName();
        QCOMPARE(name, QStringLiteral("velmvovovav"));
        QVERIFY2(QFileInfo::exists(QStringLiteral(VELM_SOURCE_DIR "/packaging/") + name + QStringLiteral(".desktop")),
                 qPrintable(name));
    }
};

// The program's own application object, so that the test sees what the
// program's constructor sets.
int main(int argc, char** argv)
{
    velm::qt::Application app(argc, argv);
    AppIdentityTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "AppIdentityTest.moc"
