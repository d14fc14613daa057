// clang-format off: the generator reads the "//gsoap" lines as they stand.
// The remote-administration service as the SOAP code generator reads it: not a C++ header.
// The build turns it into the serializers, the dispatcher, the namespace table and the WSDL
// (shipped in webadmin/). Messages are SOAP 1.1, RPC style with SOAP encoding; every element
// the server writes is qualified with the "vintrell" prefix. (SOAP encoding is outside the WS-I
// Basic Profile; the build runs soapcpp2 with -e, which says it is meant, so soapcpp2 does not
// warn about it for each operation.)
//
// Request arguments are pointers: an argument element that the request lacks stays null, and
// the operation answers it with a fault instead of working on a value nobody sent.

//gsoap vintrell service name: Vintrell
//gsoap vintrell service namespace: urn:vintrell
//gsoap vintrell service location: http://localhost:10000/
//gsoap vintrell service style: rpc
//gsoap vintrell service encoding: encoded
//gsoap vintrell schema namespace: urn:vintrell
//gsoap vintrell schema form: qualified

#import "stlvector.h"

// Connection ids and permission bits: 32-bit values under the wire name xsd:unsignedLong.
typedef unsigned int xsd__unsignedLong;

class vintrell__Connection {
public:
    xsd__unsignedLong ID;
    int InterfaceID;
    std::string UserName;  // empty before the client sent USER
    std::string IPAddr;    // the listening interface that accepted the connection
};

class vintrell__VirtualDirectory {
public:
    std::string Name;
    std::string Path;
    xsd__unsignedLong dwPermissions;
};

class vintrell__User {
public:
    std::string UserName;
    int nPassword[20];
    bool Anonymous;
    int nMaxLogins;
    bool bSimpleDirectories;
    bool bEnabled;  // true when the account is disabled
    std::vector<vintrell__VirtualDirectory> Directories;
};

class vintrell__UserListResult {
public:
    std::vector<std::string> UserList;
    bool bResult;
};

class vintrell__ConnectionListResult {
public:
    std::vector<vintrell__Connection> ConnectionList;
    bool bResult;
};

class vintrell__UserInformationResult {
public:
    vintrell__User UserInformation;
    bool bResult;
};

// Types of the schema that no operation takes or returns.
class vintrell__DirectoryPermissions {
public:
    bool AllowDownload;
    bool AllowUpload;
    bool AllowRename;
    bool AllowDelete;
    bool AllowDirectoryCreation;
    bool AllowDisplayHidden;
};

class vintrell__Root {
public:
    std::string Name;
    std::string Path;
    vintrell__DirectoryPermissions Permissions;
};

class vintrell__Profile {
public:
    std::string UserName;
    std::string SHA1Password;
    bool Anonymous;
    int MaxLogins;
    bool SimpleDirectories;
    bool Disabled;
    std::vector<vintrell__Root> Roots;
    _XML any;
};

class vintrell__ProfileList {
public:
    std::vector<vintrell__Profile> Profile;
};

int vintrell__StartServer(bool& bResult);
int vintrell__StopServer(bool& bResult);
int vintrell__ServerStarted(bool& bResult);
int vintrell__GetUserList(vintrell__UserListResult& result);
int vintrell__GetConnectedUserList(vintrell__ConnectionListResult& result);
int vintrell__GetUserInformation(std::string* UserName, vintrell__UserInformationResult& result);
int vintrell__TerminateConnection(xsd__unsignedLong* ConnectionID, bool& Result);
int vintrell__AddUser(std::string* User, std::string* Pass, bool* bAnon, int* nMaxLogins,
                      bool* bSimpleDirectories, bool* bEnabled, bool& bResult);
int vintrell__DeleteUser(std::string* User, bool& bResult);
int vintrell__AddRoot(std::string* User, std::string* RootName, std::string* RootPath,
                      xsd__unsignedLong* Permissions, bool& bResult);
int vintrell__DeleteRoot(std::string* User, std::string* RootName, bool& bResult);
int vintrell__ChangePassword(std::string* UserName, std::string* OldPassword,
                             std::string* NewPassword, bool& Result);
int vintrell__RenameUser(std::string* UserName, std::string* NewUserName, bool& Result);
