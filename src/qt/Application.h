// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QApplication>
#include <QString>

namespace velm::qt {

// The program: names the settings store, picks the bus (virtual chips when
// VELM_SIMULATE names them, else USB), and runs the main window until it is
// closed.
class Application : public QApplication {
    Q_OBJECT
public:
    Application(int& argc, char** argv);

    // Runs the window; the program's exit status.
    int Run();

    // The text after the program name as one path: the arguments joined
    // with single blanks, so that a path with blanks needs no quoting.
    static QString CommandLineText(const QStringList& arguments);
};

} // namespace velm::qt
