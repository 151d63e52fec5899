// SPDX-License-Identifier: Apache-2.0
#include "qt/Application.h"

#include "device/UsbBackend.h"
#include "dialog/DialogTexts.h"
#include "host/BackendFactory.h"
#include "qt/AppIcon.h"
#include "qt/QtText.h"
#include "qt/MainWindow.h"

#include <cstdio>
#include <string>

namespace velm::qt {

Application::Application(int& argc, char** argv)
    : QApplication(argc, argv)
{
    setOrganizationName(QtText(dialog::texts::kSettingsOrganization));
    setApplicationName(QtText(dialog::texts::kSettingsApplication));
    setApplicationVersion(QtText(dialog::texts::kVersion));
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

} // namespace velm::qt
