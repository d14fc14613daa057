/*
 * Test helpers that run the server's users changes and return their outcome. Each helper passes
 * CServerImpl::AwaitVerdict a lambda that receives the UsersDone completion and forwards it, with
 * the helper's arguments, to the matching CServer method. AwaitVerdict returns the UsersVerdict
 * that this completion delivers. The int helpers reduce that verdict through Answer to 1 or 0, as
 * remote administration answers.
 */
#include "tests/support/UsersChanges.h"

#include <utility>

using UsersDone = CServerImpl::UsersDone;

namespace {

// Only a written verdict gives 1; every other verdict gives 0, so callers of the int helpers
// cannot tell why a change was not written.
int Answer(const UsersVerdict& verdict) { return verdict.IsWritten() ? 1 : 0; }

}  // namespace

UsersVerdict CreateUser(CServer& server, const CProfileRecord& record) {
    return CServerImpl::AwaitVerdict(
        [&](UsersDone done) { server.CreateUser(record, std::move(done)); });
}

UsersVerdict UpdateUserVerdict(CServer& server, const std::string& name,
                               CServer::UserChange change) {
    // change is taken by value and moved into the server call, so each call consumes its own copy.
    return CServerImpl::AwaitVerdict(
        [&](UsersDone done) { server.UpdateUser(name, std::move(change), std::move(done)); });
}

UsersVerdict AddUserVerdict(CServer& server, const CProfileRecord& record) {
    return CServerImpl::AwaitVerdict(
        [&](UsersDone done) { server.AddUser(record, std::move(done)); });
}

UsersVerdict AddRootVerdict(CServer& server, const std::string& user, const std::string& rootName,
                            const std::string& physicalPath, unsigned permissions) {
    return CServerImpl::AwaitVerdict([&](UsersDone done) {
        server.AddRoot(user, rootName, physicalPath, permissions, std::move(done));
    });
}

UsersVerdict RenameUserVerdict(CServer& server, const std::string& name,
                               const std::string& newName) {
    return CServerImpl::AwaitVerdict(
        [&](UsersDone done) { server.RenameUser(name, newName, std::move(done)); });
}

int AddUser(CServer& server, const std::string& name, const std::string& password, int anonymous,
            int maxLogins, int simpleDirectories, int disabled) {
    // The int flags become bools by != 0, so any nonzero value (2 for anonymous, say) counts as
    // set; maxLogins is passed through unchanged.
    return Answer(AddUserVerdict(server, CProfileRecord(name, password, anonymous != 0, maxLogins,
                                                        simpleDirectories != 0, disabled != 0)));
}

int DeleteUser(CServer& server, const std::string& name) {
    return Answer(CServerImpl::AwaitVerdict(
        [&](UsersDone done) { server.DeleteUser(name, std::move(done)); }));
}

int AddRoot(CServer& server, const std::string& user, const std::string& rootName,
            const std::string& physicalPath, unsigned permissions) {
    return Answer(AddRootVerdict(server, user, rootName, physicalPath, permissions));
}

int DeleteRoot(CServer& server, const std::string& user, const std::string& rootName) {
    return Answer(CServerImpl::AwaitVerdict(
        [&](UsersDone done) { server.DeleteRoot(user, rootName, std::move(done)); }));
}

int ChangePassword(CServer& server, const std::string& name, const std::string& oldPassword,
                   const std::string& newPassword) {
    return Answer(CServerImpl::AwaitVerdict([&](UsersDone done) {
        server.ChangePassword(name, oldPassword, newPassword, std::move(done));
    }));
}

int RenameUser(CServer& server, const std::string& name, const std::string& newName) {
    return Answer(RenameUserVerdict(server, name, newName));
}
