// The one family of users changes, for every caller: the User Manager and the wizard (which
// wait on the window's thread without blocking it, AwaitResult), remote administration (which
// waits with its turn given up, CServerImpl::AwaitVerdict) and tests. Each change is made on a
// copy of the users and written to the users file before it becomes the users everyone sees,
// so that login counts and changes made meanwhile are never written over by a stale copy. Each
// hands its verdict to done and never waits for the disk.
//
// The checks are written here once: the rule for names being made (CProfileRecord::
// NewNameProblem, CVirtualDirectory::RootNameProblem and RootPathProblem) applies to names
// and folders given now; names looked for are taken as they are, since an older users file
// may hold names no rule allows today.

#include <memory>
#include <utility>

#include "foundation/NameCompare.h"
#include "server/core/Server.h"
#include "server/users/Profiles.h"
#include "server/users/VirtualDirectory.h"

namespace {

using Refusal = UsersVerdict::Refusal;

// A refusal of a name or folder that no rule allows to be made (problem), naming it.
UsersVerdict BadValue(std::string problem, std::string_view text) {
    return UsersVerdict::Refused(Refusal::BadValue, std::move(problem), std::string(text));
}

UsersVerdict UnknownUser() { return UsersVerdict::Refused(Refusal::UnknownUser); }

// Stores user in users; a record the users file cannot keep is refused.
UsersVerdict Store(CProfiles& users, const CProfileRecord& user) {
    if (std::string problem = user.Problem(); !problem.empty())
        return BadValue(std::move(problem), user.GetName());
    return users.SetUser(user) ? UsersVerdict::Written()
                               : BadValue("The user cannot be stored", user.GetName());
}

}  // namespace

void CServer::SubmitUsersChange(UsersEdit edit, UsersDone done) {
    // The edit's verdict, handed from the writer's change to its outcome (both on the writer's
    // thread, one after the other).
    auto verdict = std::make_shared<UsersVerdict>();
    m_usersWriter.Submit(
        [edit = std::move(edit), verdict](CProfiles& users) {
            *verdict = edit(users);
            return verdict->IsWritten();
        },
        [verdict, done = std::move(done)](const CUsersFileWriter::Outcome& outcome) {
            if (outcome.status == CUsersFileWriter::Status::Failed)
                done(UsersVerdict::NotWritten(outcome.error));
            else
                done(*verdict);
        });
}

void CServer::AddUser(const CProfileRecord& user, UsersDone done) {
    if (std::string problem = user.NewRecordProblem(); !problem.empty())
        return done(BadValue(std::move(problem), user.GetName()));
    // A user replaced keeps its id, so the sessions logged in as it still count against it.
    SubmitUsersChange([user](CProfiles& users) { return Store(users, user); }, std::move(done));
}

void CServer::CreateUser(const CProfileRecord& user, UsersDone done) {
    if (std::string problem = user.NewRecordProblem(); !problem.empty())
        return done(BadValue(std::move(problem), user.GetName()));
    SubmitUsersChange(
        [user](CProfiles& users) {
            if (CProfileRecord existing; users.GetUser(user.GetName(), existing))
                return UsersVerdict::Refused(Refusal::NameTaken);
            CProfileRecord added = user;
            added.SetCurrentLogins(0);
            return Store(users, added);
        },
        std::move(done));
}

void CServer::UpdateUser(const std::string& name, UserChange change, UsersDone done) {
    SubmitUsersChange(
        [name, change = std::move(change)](CProfiles& users) {
            CProfileRecord live;
            if (!users.GetUser(name, live)) return UnknownUser();
            CProfileRecord changed = live;
            if (UsersVerdict verdict = change(changed); !verdict.IsWritten()) return verdict;
            changed.SetName(live.GetName());
            changed.SetCurrentLogins(live.GetCurrentLogins());
            return Store(users, changed);
        },
        std::move(done));
}

void CServer::DeleteUser(const std::string& name, UsersDone done) {
    SubmitUsersChange(
        [name](CProfiles& users) {
            if (CProfileRecord found; !users.GetUser(name, found)) return UnknownUser();
            users.DeleteUser(name);
            return UsersVerdict::Written();
        },
        std::move(done));
}

void CServer::RenameUser(const std::string& name, const std::string& newName, UsersDone done) {
    if (std::string problem = CProfileRecord::NewNameProblem(newName); !problem.empty())
        return done(BadValue(std::move(problem), newName));
    SubmitUsersChange(
        [name, newName](CProfiles& users) {
            if (CProfileRecord found; !users.GetUser(name, found)) return UnknownUser();
            // Never onto another user: that user would be lost. A change of letter case is fine.
            if (CProfileRecord other;
                !NamesEqualIgnoringCase(name, newName) && users.GetUser(newName, other))
                return UsersVerdict::Refused(Refusal::NameTaken);
            // In one step, keeping the user's id: its sessions give their logins back to it.
            return users.RenameUser(name, newName)
                       ? UsersVerdict::Written()
                       : BadValue("The user cannot be renamed", newName);
        },
        std::move(done));
}

void CServer::AddRoot(const std::string& user, const std::string& rootName,
                      const std::string& physicalPath, unsigned permissions, UsersDone done) {
    if (std::string problem = CVirtualDirectory::RootNameProblem(rootName); !problem.empty())
        return done(BadValue(std::move(problem), rootName));
    if (std::string problem = CVirtualDirectory::RootPathProblem(physicalPath); !problem.empty())
        return done(BadValue(std::move(problem), physicalPath));
    const CVirtualDirectory root(rootName, physicalPath, permissions);
    UpdateUser(
        user,
        [root](CProfileRecord& record) {
            if (std::string problem = root.Problem(); !problem.empty())
                return BadValue(std::move(problem), root.GetName());
            if (!record.SetDirectory(root))
                return BadValue("A user holds at most " +
                                    std::to_string(CProfileRecord::kMaxDirectories) +
                                    " virtual directories",
                                root.GetName());
            return UsersVerdict::Written();
        },
        std::move(done));
}

void CServer::DeleteRoot(const std::string& user, const std::string& rootName, UsersDone done) {
    UpdateUser(
        user,
        [rootName](CProfileRecord& record) {
            record.RemoveDirectory(rootName);
            return UsersVerdict::Written();
        },
        std::move(done));
}

void CServer::ChangePassword(const std::string& name, const std::string& oldPassword,
                             const std::string& newPassword, UsersDone done) {
    SubmitUsersChange(
        [name, oldPassword, newPassword](CProfiles& users) {
            CProfileRecord record;
            if (!users.GetUser(name, record)) return UnknownUser();
            if (!users.CheckPassword(name, oldPassword, record))
                return UsersVerdict::Refused(Refusal::WrongPassword);
            if (!record.SetPassword(newPassword))
                return BadValue("The password cannot be stored", name);
            return Store(users, record);
        },
        std::move(done));
}

bool CServer::SaveProfiles(std::string& error) {
    error.clear();
    // Behind every change queued: nothing older is written after it.
    const CUsersFileWriter::Outcome saved = m_usersWriter.Save();
    if (saved.status == CUsersFileWriter::Status::Written) return true;
    error = saved.error.empty() ? "The users file could not be saved (see the log)" : saved.error;
    return false;
}
