// The SOAP operations of remote administration: each calls the matching operation of the
// server that the gSOAP context carries, one operation at a time. The request has passed
// authentication already and has been read whole.
//
// Texts pass in and out as the UTF-8 the server keeps. Going out, a byte that is not UTF-8 (a
// name from an older users file, or what a client sent with USER) is replaced (ValidUtf8): it
// would make the whole answer malformed XML for the administrator's client.

#include <initializer_list>
#include <mutex>
#include <string>
#include <string_view>

#include "foundation/Utf8Text.h"
#include "foundation/logging/Logging.h"
#include "server/remote/ServerImpl.h"
#include "server/remote/SoapRequestState.h"
#include "server/users/ProfileRecord.h"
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

// An argument text and the rule it must pass: CProfileRecord::NewNameProblem for a user's
// name, CVirtualDirectory::RootNameProblem for a root's, RootPathProblem for a root's folder.
struct NameArgument {
    std::string (*problem)(std::string_view text);
    const std::string& text;
};

NameArgument AsUserName(const std::string& text) { return {CProfileRecord::NewNameProblem, text}; }
NameArgument AsRootName(const std::string& text) {
    return {CVirtualDirectory::RootNameProblem, text};
}
NameArgument AsRootPath(const std::string& text) {
    return {CVirtualDirectory::RootPathProblem, text};
}

// SECURITY: a name or path that no FTP client could use (an empty user name, a root named "..",
// a control character: CR and LF end FTP's command line) is never stored: the request is
// answered false (result), and the reason logged with the text escaped, so that a line break
// in it cannot start a log line of the client's. Names looked for are taken as they are: an
// older users file may hold such names, and they must stay reachable to be renamed or deleted.
bool RefusesNames(const char* operation, std::initializer_list<NameArgument> arguments,
                  bool& result) {
    for (const NameArgument& argument : arguments) {
        const std::string problem = argument.problem(argument.text);
        if (problem.empty()) continue;
        result = false;
        LOG_ERROR(ServerLogger(), "Remote administration refused "
                                      << operation << ": " << problem << " (\""
                                      << EscapeForLog(argument.text) << "\")");
        return true;
    }
    return false;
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
    if (RefusesCutTexts(soap, "AddUser", bResult) ||
        RefusesNames("AddUser", {AsUserName(*User)}, bResult))
        return SOAP_OK;
    // bEnabled is the new account's disabled flag, as GetUserInformation reports it back.
    bResult = ServerOf(soap)->AddUser(*User, *Pass, *bAnon, *nMaxLogins, *bSimpleDirectories,
                                      *bEnabled) != 0;
    return SOAP_OK;
}

int vintrell__DeleteUser(struct soap* soap, std::string* User, bool& bResult) {
    if (!User) return MissingArgument(soap, "DeleteUser");
    if (RefusesCutTexts(soap, "DeleteUser", bResult)) return SOAP_OK;
    bResult = ServerOf(soap)->DeleteUser(*User) != 0;
    return SOAP_OK;
}

int vintrell__AddRoot(struct soap* soap, std::string* User, std::string* RootName,
                      std::string* RootPath, xsd__unsignedLong* Permissions, bool& bResult) {
    if (!User || !RootName || !RootPath || !Permissions) return MissingArgument(soap, "AddRoot");
    if (RefusesCutTexts(soap, "AddRoot", bResult) ||
        RefusesNames("AddRoot", {AsRootName(*RootName), AsRootPath(*RootPath)}, bResult))
        return SOAP_OK;
    bResult = ServerOf(soap)->AddRoot(*User, *RootName, *RootPath, *Permissions) != 0;
    return SOAP_OK;
}

int vintrell__DeleteRoot(struct soap* soap, std::string* User, std::string* RootName,
                         bool& bResult) {
    if (!User || !RootName) return MissingArgument(soap, "DeleteRoot");
    if (RefusesCutTexts(soap, "DeleteRoot", bResult)) return SOAP_OK;
    bResult = ServerOf(soap)->DeleteRoot(*User, *RootName) != 0;
    return SOAP_OK;
}

int vintrell__ChangePassword(struct soap* soap, std::string* UserName, std::string* OldPassword,
                             std::string* NewPassword, bool& Result) {
    if (!UserName || !OldPassword || !NewPassword) return MissingArgument(soap, "ChangePassword");
    if (RefusesCutTexts(soap, "ChangePassword", Result)) return SOAP_OK;
    Result = ServerOf(soap)->ChangePassword(*UserName, *OldPassword, *NewPassword) != 0;
    return SOAP_OK;
}

int vintrell__RenameUser(struct soap* soap, std::string* UserName, std::string* NewUserName,
                         bool& Result) {
    if (!UserName || !NewUserName) return MissingArgument(soap, "RenameUser");
    if (RefusesCutTexts(soap, "RenameUser", Result) ||
        RefusesNames("RenameUser", {AsUserName(*NewUserName)}, Result))
        return SOAP_OK;
    Result = ServerOf(soap)->RenameUser(*UserName, *NewUserName) != 0;
    return SOAP_OK;
}
