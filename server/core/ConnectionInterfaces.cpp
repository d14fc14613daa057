/*
 * Forwards each connection change to the interface registry as a count adjustment of +1 or -1 and
 * returns its result.
 */
#include "server/core/ConnectionInterfaces.h"

#include "server/interfaces/Interfaces.h"

bool InterfaceListConnections::AddConnection(int interfaceId) {
    return m_interfaces.AdjustConnectionCount(interfaceId, +1);
}

bool InterfaceListConnections::RemoveConnection(int interfaceId) {
    return m_interfaces.AdjustConnectionCount(interfaceId, -1);
}
