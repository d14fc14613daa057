// Process entry. Until the service host lands, it only names the product.
#include <cstdio>

#include "server/ServerVersion.h"

int main() {
    std::printf("%s %s\n", GetProductName(), GetProductVersion());
    return 0;
}
