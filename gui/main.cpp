// Process entry. "-Service" runs the server headless; the desktop host is still to come, so
// without it the program only names the product.
#include <cstdio>

#include "HeadlessHost.h"
#include "server/ServerVersion.h"

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (IsServiceSwitch(argv[i])) return RunHeadless();
    std::printf("%s %s\n", GetProductName(), GetProductVersion());
    return 0;
}
