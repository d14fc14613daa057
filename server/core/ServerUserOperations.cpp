// The users operations of the User Manager and the wizard: one change at a time, applied to
// the user where it lives under one hold of the users lock, so that login counts and changes
// made meanwhile by sessions or remote administration are never written over by a stale copy.
// Each change is saved soon; SaveProfiles saves at once.

#include "foundation/logging/Logging.h"
#include "server/core/Server.h"
#include "server/core/WithUsers.h"

namespace {

using EditResult = CServer::UserEditResult;
using Status = CServer::UserEditStatus;

EditResult Refused(std::string reason) { return EditResult{Status::Refused, std::move(reason)}; }

const char kInternalError[] = "The users could not be changed (see the log)";

}  // namespace

CServer::UserEditResult CServer::CreateUser(const CProfileRecord& record) {
    EditResult result = WithUsers("CreateUser", Refused(kInternalError), [&](CProfiles& users) {
        if (std::string problem = record.Problem(); !problem.empty())
            return Refused(std::move(problem));
        if (CProfileRecord existing; users.GetUser(record.GetName(), existing))
            return EditResult{Status::NameTaken, {}};
        CProfileRecord added = record;
        added.SetCurrentLogins(0);
        users.SetUser(added);
        return EditResult{};
    });
    if (result.Ok()) SaveUsersSoon();
    return result;
}

CServer::UserEditResult CServer::UpdateUser(const std::string& name, const UserChange& change) {
    EditResult result = WithUsers("UpdateUser", Refused(kInternalError), [&](CProfiles& users) {
        CProfileRecord live;
        if (!users.GetUser(name, live)) return EditResult{Status::NotFound, {}};
        CProfileRecord changed = live;
        change(changed);
        changed.SetName(live.GetName());
        changed.SetCurrentLogins(live.GetCurrentLogins());
        if (std::string problem = changed.Problem(); !problem.empty())
            return Refused(std::move(problem));
        users.SetUser(changed);
        return EditResult{};
    });
    if (result.Ok()) SaveUsersSoon();
    return result;
}

bool CServer::SaveUsersTo(CProfiles& users, const std::string& path, std::string& error) {
    if (users.Save(path) == CProfiles::kSuccess) return true;
    error = users.GetLastError();
    return false;
}

bool CServer::SaveProfiles(std::string& error) {
    error.clear();
    // Through the deferred save's order: a deferred save of older users never follows it.
    if (m_usersSave.SaveNow(error)) return true;
    if (error.empty()) error = "The users file could not be saved (see the log)";
    LOG_ERROR(ServerLogger(), "Profile Save Error");
    LOG_ERROR(ServerLogger(), error);
    return false;
}
