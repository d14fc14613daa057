// Process entry: everything happens in the service module; on a desktop it runs the window.
#include "gui/host/ServiceModule.h"
#include "gui/mainwindow/DesktopRun.h"

int main(int argc, char** argv) {
    CServiceModule module;
    module.SetDesktopRun(FindDisplay, RunDesktop);
    return module.Main(argc, argv);
}
