// The SOAP operations of remote administration: each calls the matching operation of the
// server that the gSOAP context carries, one operation at a time. The request has passed
// authentication already and has been read whole.
//
// Texts pass in and out as the UTF-8 the server keeps. Going out, a byte that is not UTF-8 (a
// name from an older users file, or what a client sent with USER) is replaced (ValidUtf8): it
// would make the whole answer malformed XML for the administrator's client.

#include <mutex>
#include <string>
#include <utility>

#include "foundation/Utf8Text.h"
#include "foundation/logging/Logging.h"
#include "server/remote/ServerImpl.h"
#include "server/remote/SoapRequestState.h"
#include "server/users/ProfileRecord.h"
#include "server/users/UsersVerdict.h"
#include "server/users/VirtualDirectory.h"
#include "soapH.h"

namespace {

// The server, held for one operation: operations run one at a time, whichever connection's
// request they answer (requests are read side by side).
class HeldServer {
public:
    explicit HeldServer(struct soap* soap)
        : m_server(*static_cast<CServerImpl*>(soap->user)), m_turn(m_server) {}
    CServerImpl* operator->() const { return &m_server; }
    // Starts a users change (start(server, done)) and waits for its verdict, the turn given
    // up meanwhile.
    template <class Start>
    UsersVerdict Await(Start start) {
        return CServerImpl::AwaitVerdict(
            [&](CServerImpl::UsersDone done) { start(m_server, std::move(done)); }, &m_turn);
    }

private:
    CServerImpl& m_server;
    CServerImpl::OperationTurn m_turn;
};

HeldServer ServerOf(struct soap* soap) { return HeldServer(soap); }

// A request that lacks an argument element is refused with a fault: no operation runs on
// values the client never sent.
int MissingArgument(struct soap* soap, const char* operation) {
    return soap_sender_fault(soap, "Missing argument",
                             (std::string(operation) + ": an argument element is missing").c_str());
}

// SECURITY: gSOAP ends a text at a NUL character ("&#0;", or the overlong "C0 80") and reads
// other overlong UTF-8 as the character it spells, so the operation would act on another name,
// password or path than the one sent (a password cut short, a root one folder up, a user
// named ".." through overlong dots): a request whose texts hold either is answered false
// (result), and nothing is changed.
bool RefusesCutTexts(struct soap* soap, const char* operation, bool& result) {
    if (!RequestHoldsNul(soap)) return false;
    result = false;
    LOG_ERROR(ServerLogger(), "Remote administration refused "
                                  << operation
                                  << (RequestHoldsInvalidUtf8(soap)
                                          ? ": the request is not valid UTF-8"
                                          : ": a text of the request holds a NUL character"));
    return true;
}

// The answer of a users change, made from its verdict: true once users.pro holds it.
// SECURITY: a name or folder refused by the rule for names being made (an empty user name, a
// root named "..", a control character: CR and LF end FTP's command line) is logged with the
// text escaped, so that a line break in it cannot start a log line of the client's. (Names
// looked for are taken as they are: an older users file may hold such names. A change not
// written was logged by the writer.)
bool Answer(const char* operation, const UsersVerdict& verdict) {
    if (verdict.IsRefused(UsersVerdict::Refusal::BadValue))
        LOG_ERROR(ServerLogger(), "Remote administration refused "
                                      << operation << ": " << verdict.reason << " (\""
                                      << EscapeForLog(verdict.subject) << "\")");
    return verdict.IsWritten();
}

// Carries out a users change for operation (start(server, done)) and answers it in result; a
// request whose texts were cut (RefusesCutTexts) changes nothing.
template <class Start>
void ChangeUsers(struct soap* soap, const char* operation, bool& result, Start start) {
    if (RefusesCutTexts(soap, operation, result)) return;
    result = Answer(operation, ServerOf(soap).Await(start));
}

// SECURITY: the password digest never leaves the server; its place holds zeros.
void CopyUser(const CProfileRecord& record, vintrell__User& user) {
    user.UserName = ValidUtf8(record.GetName());
    std::fill(std::begin(user.nPassword), std::end(user.nPassword), 0);
    user.Anonymous = record.IsAnonymous();
    user.nMaxLogins = record.GetMaxLogins();
    user.bSimpleDirectories = record.HasSimpleDirectories();
    user.bEnabled = record.IsDisabled();
    user.Directories.clear();
    for (const CVirtualDirectory& root : record.GetDirectories()) {
        vintrell__VirtualDirectory directory;
        directory.Name = ValidUtf8(root.GetName());
        directory.Path = ValidUtf8(root.GetPath());
        directory.dwPermissions = root.GetPermissions();
        user.Directories.push_back(directory);
    }
}

}  // namespace

int vintrell__StartServer(struct soap* soap, bool& bResult) {
    bResult = ServerOf(soap)->StartServer() != 0;
    return SOAP_OK;
}

int vintrell__StopServer(struct soap* soap, bool& bResult) {
    ServerOf(soap)->StopServer();
    bResult = true;
    return SOAP_OK;
}

int vintrell__ServerStarted(struct soap* soap, bool& bResult) {
    bResult = ServerOf(soap)->ServerStarted() != 0;
    return SOAP_OK;
}

int vintrell__GetUserList(struct soap* soap, vintrell__UserListResult& result) {
    std::list<std::string> users;
    result.bResult = ServerOf(soap)->GetUserList(users) != 0;
    for (const std::string& user : users) result.UserList.push_back(ValidUtf8(user));
    return SOAP_OK;
}

int vintrell__GetConnectedUserList(struct soap* soap, vintrell__ConnectionListResult& result) {
    std::list<CConnectionInfo> connections;
    result.bResult = ServerOf(soap)->GetConnectedUserList(connections) != 0;
    for (const CConnectionInfo& info : connections) {
        vintrell__Connection connection;
        connection.ID = info.connectionId;
        connection.InterfaceID = info.interfaceId;
        connection.UserName = ValidUtf8(info.userName);
        connection.IPAddr = ValidUtf8(info.address);
        result.ConnectionList.push_back(connection);
    }
    return SOAP_OK;
}

int vintrell__GetUserInformation(struct soap* soap, std::string* UserName,
                                 vintrell__UserInformationResult& result) {
    if (!UserName) return MissingArgument(soap, "GetUserInformation");
    if (RefusesCutTexts(soap, "GetUserInformation", result.bResult)) return SOAP_OK;
    CProfileRecord record;
    result.bResult = ServerOf(soap)->GetUserInformation(*UserName, record) != 0;
    if (result.bResult) CopyUser(record, result.UserInformation);
    return SOAP_OK;
}

int vintrell__TerminateConnection(struct soap* soap, xsd__unsignedLong* ConnectionID,
                                  bool& Result) {
    if (!ConnectionID) return MissingArgument(soap, "TerminateConnection");
    Result = ServerOf(soap)->TerminateConnection(*ConnectionID) != 0;
    return SOAP_OK;
}

int vintrell__AddUser(struct soap* soap, std::string* User, std::string* Pass, bool* bAnon,
                      int* nMaxLogins, bool* bSimpleDirectories, bool* bEnabled, bool& bResult) {
    if (!User || !Pass || !bAnon || !nMaxLogins || !bSimpleDirectories || !bEnabled)
        return MissingArgument(soap, "AddUser");
    // bEnabled is the new account's disabled flag, as GetUserInformation reports it back.
    const CProfileRecord user(*User, *Pass, *bAnon, *nMaxLogins, *bSimpleDirectories, *bEnabled);
    ChangeUsers(soap, "AddUser", bResult, [&](CServerImpl& server, CServerImpl::UsersDone done) {
        server.AddUser(user, std::move(done));
    });
    return SOAP_OK;
}

int vintrell__DeleteUser(struct soap* soap, std::string* User, bool& bResult) {
    if (!User) return MissingArgument(soap, "DeleteUser");
    ChangeUsers(soap, "DeleteUser", bResult, [&](CServerImpl& server, CServerImpl::UsersDone done) {
        server.DeleteUser(*User, std::move(done));
    });
    return SOAP_OK;
}

int vintrell__AddRoot(struct soap* soap, std::string* User, std::string* RootName,
                      std::string* RootPath, xsd__unsignedLong* Permissions, bool& bResult) {
    if (!User || !RootName || !RootPath || !Permissions) return MissingArgument(soap, "AddRoot");
    ChangeUsers(soap, "AddRoot", bResult, [&](CServerImpl& server, CServerImpl::UsersDone done) {
        server.AddRoot(*User, *RootName, *RootPath, *Permissions, std::move(done));
    });
    return SOAP_OK;
}

int vintrell__DeleteRoot(struct soap* soap, std::string* User, std::string* RootName,
                         bool& bResult) {
    if (!User || !RootName) return MissingArgument(soap, "DeleteRoot");
    ChangeUsers(soap, "DeleteRoot", bResult, [&](CServerImpl& server, CServerImpl::UsersDone done) {
        server.DeleteRoot(*User, *RootName, std::move(done));
    });
    return SOAP_OK;
}

int vintrell__ChangePassword(struct soap* soap, std::string* UserName, std::string* OldPassword,
                             std::string* NewPassword, bool& Result) {
    if (!UserName || !OldPassword || !NewPassword) return MissingArgument(soap, "ChangePassword");
    ChangeUsers(soap, "ChangePassword", Result,
                [&](CServerImpl& server, CServerImpl::UsersDone done) {
                    server.ChangePassword(*UserName, *OldPassword, *NewPassword, std::move(done));
                });
    return SOAP_OK;
}

int vintrell__RenameUser(struct soap* soap, std::string* UserName, std::string* NewUserName,
                         bool& Result) {
    if (!UserName || !NewUserName) return MissingArgument(soap, "RenameUser");
    ChangeUsers(soap, "RenameUser", Result, [&](CServerImpl& server, CServerImpl::UsersDone done) {
        server.RenameUser(*UserName, *NewUserName, std::move(done));
    });
    return SOAP_OK;
}
