/*
 * Implements the session services by fetching each process-wide object through its GetInstance on
 * every call. User changes and block-list saves are handed to the current server when one is
 * found.
 */
#include "server/core/ProcessSessionServices.h"

#include "foundation/CommandQueue.h"
#include "foundation/RegistrySettings.h"
#include "server/blocking/FailedLoginTracker.h"
#include "server/blocking/IPBlockList.h"
#include "server/core/Server.h"
#include "server/interfaces/Interfaces.h"
#include "server/interfaces/PassiveAddress.h"
#include "server/users/Profiles.h"

// The registry settings serve as the session's settings.
CSettings& CProcessSessionServices::Settings() const { return CRegistrySettings::GetInstance(); }

CProfiles& CProcessSessionServices::Users() const { return CProfiles::GetInstance(); }

CIPBlockList& CProcessSessionServices::BlockList() const { return CIPBlockList::GetInstance(); }

CFailedLoginTracker& CProcessSessionServices::FailedLogins() const {
    return CFailedLoginTracker::GetInstance();
}

CCommandQueue& CProcessSessionServices::CommandQueue() const {
    return CCommandQueue::GetInstance();
}

CInterfaceList& CProcessSessionServices::Interfaces() const {
    return CInterfaceList::GetInstance();
}

CPassiveDnsCache& CProcessSessionServices::PassiveDns() const {
    return CPassiveDnsCache::GetInstance();
}

CUsersFileWriter::Outcome CProcessSessionServices::ChangeUsers(
    const CUsersFileWriter::Change& change) const {
    // With no server instance, the change is not applied and comes back as Failed with a reason.
    if (CServer* server = CServer::FindInstance()) return server->CommitUsersChange(change);
    return {CUsersFileWriter::Status::Failed, "The server has ended"};
}

void CProcessSessionServices::BlockListChanged() const {
    // With no server, the change is simply not saved and nothing is reported.
    if (CServer* server = CServer::FindInstance()) server->SaveBlockListSoon();
}

const CSessionServices& ProcessSessionServices() {
    // Never destroyed: it holds nothing, and a late connection thread may still call it.
    static const auto* const services = new CProcessSessionServices();
    return *services;
}
