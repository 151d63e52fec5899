#include "ui/VelmVovOvavApp.h"

int main(int argc, char** argv)
{
    velm::ui::CVelmVovOvavApp app(argc, argv);
    return app.Run();
}
