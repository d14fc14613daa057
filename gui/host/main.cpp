// Process entry: everything happens in the service module.
#include "gui/host/ServiceModule.h"

int main(int argc, char** argv) {
    CServiceModule module;
    return module.Main(argc, argv);
}
