// SPDX-License-Identifier: Apache-2.0
#include "qt/Application.h"

// Builds the application object and returns its run result as the exit code.
int main(int argc, char** argv)
{
    velm::qt::Application app(argc, argv);
    return app.Run();
}
