#include "ui/Application.h"

#include "device/UsbBackend.h"
#include "host/BackendFactory.h"
#include "ui/AppIcon.h"
#include "ui/QtPlatform.h"
#include "ui/MainWindow.h"
#include "version/Version.h"

#include <cstdio>
#include <string>

namespace velm::ui {

Application::Application(int& argc, char** argv)
    : QApplication(argc, argv)
{
    setOrganizationName(QString::fromLatin1(QtPlatform::kOrganization));
    setApplicationName(QString::fromLatin1(QtPlatform::kApplication));
    setApplicationVersion(QStringLiteral(VELM_VERSION));
    // The desktop entry's name, so that the desktop shows the window with the
    // entry's icon and groups it under the entry.
    setDesktopFileName(QStringLiteral("velmvovovav"));
    setWindowIcon(AppIcon());
}

QString Application::CommandLineText(const QStringList& arguments)
{
    return arguments.mid(1).join(QLatin1Char(' '));
}

int Application::Run()
{
    std::string error;
    std::unique_ptr<UsbBackend> backend = host::MakeBackend(std::nullopt, error);
    if (!backend) {
        std::fprintf(stderr, "VelmVovOvav: %s\n", error.c_str());
        return 64;
    }
    MainWindow dialog(*backend, CommandLineText(arguments()));
    dialog.show();
    dialog.exec();
    return 0;
}

} // namespace velm::ui
