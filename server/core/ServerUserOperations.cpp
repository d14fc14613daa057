// The users operations of the User Manager and the wizard: one change at a time, made on a
// copy of the users and written to the users file before it becomes the user everyone sees,
// so that login counts and changes made meanwhile by sessions or remote administration are
// never written over by a stale copy. The window calls them on the server thread: they hand
// their result to a callback and never wait for the disk.

#include <future>
#include <memory>

#include "foundation/NameCompare.h"
#include "foundation/logging/Logging.h"
#include "server/core/Server.h"
#include "server/users/Profiles.h"

namespace {

using EditResult = CServer::UserEditResult;
using Status = CServer::UserEditStatus;

EditResult Refused(std::string reason) { return EditResult{Status::Refused, std::move(reason)}; }

// Waits for an operation that hands its result to done.
template <class Start>
EditResult Wait(Start start) {
    auto promise = std::make_shared<std::promise<EditResult>>();
    std::future<EditResult> result = promise->get_future();
    start([promise](const EditResult& edit) { promise->set_value(edit); });
    return result.get();
}

}  // namespace

void CServer::SubmitUserEdit(CUsersFileWriter::Change change, UserEditDone done,
                             const std::shared_ptr<UserEditResult>& result) {
    m_usersWriter.Submit(std::move(change),
                         [done = std::move(done), result](const CUsersFileWriter::Outcome& out) {
                             if (out.status == CUsersFileWriter::Status::Failed)
                                 *result = EditResult{Status::NotSaved, out.error};
                             done(*result);
                         });
}

void CServer::CreateUser(const CProfileRecord& record, UserEditDone done) {
    if (std::string problem = record.NewRecordProblem(); !problem.empty()) {
        done(Refused(std::move(problem)));
        return;
    }
    auto result = std::make_shared<EditResult>();
    SubmitUserEdit(
        [record, result](CProfiles& users) {
            if (CProfileRecord existing; users.GetUser(record.GetName(), existing)) {
                *result = EditResult{Status::NameTaken, {}};
                return false;
            }
            CProfileRecord added = record;
            added.SetCurrentLogins(0);
            return users.SetUser(added);
        },
        std::move(done), result);
}

void CServer::UpdateUser(const std::string& name, UserChange change, UserEditDone done) {
    auto result = std::make_shared<EditResult>();
    SubmitUserEdit(
        [name, change = std::move(change), result](CProfiles& users) {
            CProfileRecord live;
            if (!users.GetUser(name, live)) {
                *result = EditResult{Status::NotFound, {}};
                return false;
            }
            CProfileRecord changed = live;
            change(changed);
            changed.SetName(live.GetName());
            changed.SetCurrentLogins(live.GetCurrentLogins());
            if (std::string problem = changed.Problem(); !problem.empty()) {
                *result = Refused(std::move(problem));
                return false;
            }
            return users.SetUser(changed);
        },
        std::move(done), result);
}

void CServer::DeleteUser(const std::string& name, UserEditDone done) {
    auto result = std::make_shared<EditResult>();
    SubmitUserEdit(
        [name, result](CProfiles& users) {
            if (CProfileRecord found; !users.GetUser(name, found)) {
                *result = EditResult{Status::NotFound, {}};
                return false;
            }
            users.DeleteUser(name);
            return true;
        },
        std::move(done), result);
}

void CServer::RenameUser(const std::string& name, const std::string& newName, UserEditDone done) {
    auto result = std::make_shared<EditResult>();
    SubmitUserEdit(
        [name, newName, result](CProfiles& users) {
            if (CProfileRecord found; !users.GetUser(name, found)) {
                *result = EditResult{Status::NotFound, {}};
                return false;
            }
            if (CProfileRecord other;
                !NamesEqualIgnoringCase(name, newName) && users.GetUser(newName, other)) {
                *result = EditResult{Status::NameTaken, {}};
                return false;
            }
            if (std::string problem = CProfileRecord::NewNameProblem(newName); !problem.empty()) {
                *result = Refused(std::move(problem));
                return false;
            }
            return users.RenameUser(name, newName);
        },
        std::move(done), result);
}

CServer::UserEditResult CServer::CreateUser(const CProfileRecord& record) {
    return Wait([&](UserEditDone done) { CreateUser(record, std::move(done)); });
}

CServer::UserEditResult CServer::UpdateUser(const std::string& name, const UserChange& change) {
    return Wait([&](UserEditDone done) { UpdateUser(name, change, std::move(done)); });
}

bool CServer::SaveProfiles(std::string& error) {
    error.clear();
    // Behind every change queued: nothing older is written after it.
    const CUsersFileWriter::Outcome saved = m_usersWriter.Save();
    if (saved.status == CUsersFileWriter::Status::Written) return true;
    error = saved.error.empty() ? "The users file could not be saved (see the log)" : saved.error;
    return false;
}
