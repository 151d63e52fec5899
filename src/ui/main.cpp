/*
 * Builds the application object and returns Run()'s result as exit code.
 */
#include "ui/Application.h"

int main(int argc, char** argv)
{
    velm::ui::Application app(argc, argv);
    return app.Run();
}
