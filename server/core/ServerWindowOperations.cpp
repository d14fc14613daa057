// What the administration window asks of the server beyond CServerImpl's operations: the
// notice of starts and stops, and the backup and restore of the users file.

#include <exception>

#include "server/core/Server.h"
#include "server/users/Profiles.h"

void CServer::SetStateNotice(StateNotice notice) { m_stateNotice = std::move(notice); }

bool CServer::BackupProfiles(const std::string& path, std::string& error) {
    CProfiles& users = CProfiles::GetInstance();
    try {
        std::lock_guard lock(users.GetLock());
        if (users.Save(path) == CProfiles::kSuccess) return true;
        error = users.GetLastError();
    } catch (const std::exception& exception) {
        error = exception.what();
    }
    return false;
}

bool CServer::RestoreProfiles(const std::string& path, std::string& error) {
    CProfiles& users = CProfiles::GetInstance();
    try {
        std::lock_guard lock(users.GetLock());
        // Read whole before anything is replaced, so a bad file leaves every user in place
        // (and does not block the saves of users.pro, as a failed Load would).
        std::vector<CProfileRecord> restored;
        if (users.ReadUsersFile(path, restored) != CProfiles::kSuccess) {
            error = users.GetLastError();
            return false;
        }
        users.ReplaceUsers(std::move(restored));
        return true;
    } catch (const std::exception& exception) {
        error = exception.what();
        return false;
    }
}
