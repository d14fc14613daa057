#pragma once
// The session services of the running server: the process's own settings, users, block list,
// failed-login tracker, command queue, interface registry and passive DNS cache; changes are
// saved by the process's server.

#include "server/session/SessionServices.h"

// Every call asks the process for its object anew, as it is at that moment. A connection
// thread that is still running after the server's final clean-up ended those objects (it
// would not stop in time) so finds a new, empty object, never a destroyed one.
class CProcessSessionServices final : public CSessionServices {
public:
    CSettings& Settings() const override;
    CProfiles& Users() const override;
    CIPBlockList& BlockList() const override;
    CFailedLoginTracker& FailedLogins() const override;
    CCommandQueue& CommandQueue() const override;
    CInterfaceList& Interfaces() const override;
    CPassiveDnsCache& PassiveDns() const override;
    CUsersFileWriter::Outcome ChangeUsers(const CUsersFileWriter::Change& change) const override;
    void BlockListChanged() const override;
};

// The one object, alive as long as the process (connection threads may outlive the server).
const CSessionServices& ProcessSessionServices();
