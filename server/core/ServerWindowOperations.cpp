// What the administration window asks of the server beyond CServerImpl's operations: the
// backup and restore of the users file.

#include <utility>
#include <vector>

#include "server/core/Server.h"
#include "server/core/WithUsers.h"
#include "server/users/Profiles.h"

bool CServer::BackupProfiles(const std::string& path, std::string& error) {
    return WithUsers(error, [&](CProfiles& users) { return SaveUsersTo(users, path, error); });
}

bool CServer::RestoreProfiles(const std::string& path, std::string& error) {
    const bool replaced = WithUsers(error, [&](CProfiles& users) {
        // Read whole before anything is replaced, so a bad file leaves every user in place
        // (and does not block the saves of users.pro, as a failed Load would).
        std::vector<CProfileRecord> restored;
        if (users.ReadUsersFile(path, restored) != CProfiles::kSuccess) {
            error = users.GetLastError();
            return false;
        }
        users.ReplaceUsers(std::move(restored));
        return true;
    });
    if (replaced) SaveUsersSoon();
    return replaced;
}
