#pragma once
// What a control session, its connection thread and its data connections use of the rest of
// the server. Whoever makes the connection thread hands one in: the server its process-wide
// objects (server/core/ProcessSessionServices.h), a test objects of its own. Session code
// never calls the process singletons these stand for.
//
// Each object keeps the locking rules its header states: settings are read and written under
// SettingsLock(), the users under CProfiles::GetLock(), and so on.

#include "server/users/UsersFileWriter.h"

class CCommandQueue;
class CFailedLoginTracker;
class CIPBlockList;
class CInterfaceList;
class CPassiveDnsCache;
class CProfiles;
class CSettings;

class CSessionServices {
public:
    virtual ~CSessionServices() = default;

    // The live settings.
    virtual CSettings& Settings() const = 0;
    // The users of the users file: logins, login counts, SITE PSWD.
    virtual CProfiles& Users() const = 0;
    // The IP block list, and the failed-login tracker that adds to it.
    virtual CIPBlockList& BlockList() const = 0;
    virtual CFailedLoginTracker& FailedLogins() const = 0;
    // Carries the session's notices (commands, logins, transfers, its end) to the server thread.
    virtual CCommandQueue& CommandQueue() const = 0;
    // The interface registry: the current passive options of the session's interface.
    virtual CInterfaceList& Interfaces() const = 0;
    // The addresses of passive DNS names.
    virtual CPassiveDnsCache& PassiveDns() const = 0;
    // Makes a change of the users (SITE PSWD) as the users file's writer does: on a copy,
    // written to the file, and only then in Users(); waits for it. Written: made and on disk.
    virtual CUsersFileWriter::Outcome ChangeUsers(const CUsersFileWriter::Change& change) const = 0;
    // Told after the session changed the block list (an automatic block), with no lock held,
    // so that the change is saved soon. Never waits for the disk.
    virtual void BlockListChanged() const = 0;
};
