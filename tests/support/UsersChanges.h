#pragma once
// The server's users changes waited for, as a test on another thread than the server's waits
// for them (CServerImpl::AwaitVerdict without an operation turn).
//
//     EXPECT_EQ(AddUser(Server(), "ann", "pw", 0, -1, 0, 0), 1);
//     EXPECT_TRUE(CreateUser(Server(), record).IsWritten());

#include <string>
#include <type_traits>
#include <utility>

#include "server/core/Server.h"
#include "server/users/ProfileRecord.h"
#include "server/users/UsersVerdict.h"

// The verdicts of the changes.
UsersVerdict CreateUser(CServer& server, const CProfileRecord& record);
UsersVerdict UpdateUserVerdict(CServer& server, const std::string& name,
                               CServer::UserChange change);
// change: a CServer::UserChange, or an edit that always applies (void(CProfileRecord&)).
template <class Change>
UsersVerdict UpdateUser(CServer& server, const std::string& name, Change change) {
    if constexpr (std::is_void_v<std::invoke_result_t<Change&, CProfileRecord&>>)
        return UpdateUserVerdict(server, name, CServer::Applying(std::move(change)));
    else
        return UpdateUserVerdict(server, name, std::move(change));
}
UsersVerdict AddUserVerdict(CServer& server, const CProfileRecord& record);
UsersVerdict AddRootVerdict(CServer& server, const std::string& user, const std::string& rootName,
                            const std::string& physicalPath, unsigned permissions);
UsersVerdict RenameUserVerdict(CServer& server, const std::string& name,
                               const std::string& newName);

// The changes as remote administration answers them: 1 when written, else 0.
int AddUser(CServer& server, const std::string& name, const std::string& password, int anonymous,
            int maxLogins, int simpleDirectories, int disabled);
int DeleteUser(CServer& server, const std::string& name);
int AddRoot(CServer& server, const std::string& user, const std::string& rootName,
            const std::string& physicalPath, unsigned permissions);
int DeleteRoot(CServer& server, const std::string& user, const std::string& rootName);
int ChangePassword(CServer& server, const std::string& name, const std::string& oldPassword,
                   const std::string& newPassword);
int RenameUser(CServer& server, const std::string& name, const std::string& newName);
