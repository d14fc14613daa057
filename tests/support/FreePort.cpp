#include "tests/support/FreePort.h"

#include "platform/Socket.h"

unsigned int FreePort() {
    UniqueFd probe = ListenTcp(SocketAddress::AnyIPv4(0)).Value();
    return SocketAddress::LocalOf(probe.Get()).Value().Port();
}
