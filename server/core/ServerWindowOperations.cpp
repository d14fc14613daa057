// What the administration window asks of the server beyond CServerImpl's operations: the
// backup and restore of the users file. Both run on the users file's thread, in turn with the
// changes of the users, so the window (on the server thread) never waits for the disk.

#include <memory>
#include <utility>
#include <vector>

#include "server/core/Server.h"
#include "server/core/WithUsers.h"
#include "server/users/Profiles.h"

namespace {

struct FileResult {
    bool done = false;
    std::string error;
};

}  // namespace

void CServer::BackupProfiles(const std::string& path, FileDone done) {
    auto result = std::make_shared<FileResult>();
    m_usersWriter.Submit(
        // The users as users.pro holds them: the collection, not the copy of this write.
        [path, result](CProfiles& /*changing*/) {
            std::string contents;
            const bool encoded = WithUsers(result->error, [&](CProfiles& users) {
                if (users.Encode(path, contents) == CProfiles::kSuccess) return true;
                // A backup of users that failed to load would be a backup of nothing.
                result->error = users.GetLastError();
                return false;
            });
            // Written with the lock free: logins go on meanwhile.
            result->done = encoded && CProfiles::GetInstance().WriteEncoded(
                                          path, contents, result->error) == CProfiles::kSuccess;
            return false;
        },
        [done = std::move(done), result](const CUsersFileWriter::Outcome& outcome) {
            if (outcome.status == CUsersFileWriter::Status::Failed)
                done(false, outcome.error);
            else
                done(result->done, result->error);
        });
}

void CServer::RestoreProfiles(const std::string& path, FileDone done) {
    auto result = std::make_shared<FileResult>();
    m_usersWriter.SubmitReplacement(
        [path, result](CProfiles& users) {
            // Read whole before anything is replaced, so a bad file leaves every user in place.
            std::vector<CProfileRecord> restored;
            if (users.ReadUsersFile(path, restored) != CProfiles::kSuccess) {
                result->error = users.GetLastError();
                return false;
            }
            users.ReplaceUsers(std::move(restored));
            result->done = true;
            return true;
        },
        [done = std::move(done), result](const CUsersFileWriter::Outcome& outcome) {
            if (outcome.status == CUsersFileWriter::Status::Failed)
                done(false, outcome.error);
            else
                done(result->done, result->error);
        });
}
