#pragma once
// The server's operations as the administration front ends (main window, remote
// administration, web pages) call them, and what the remote-administration endpoint keeps:
// the administrator's name and password digest, the web pages' folder and its two switches.
//
// CServer implements the operations. The bodies here are the answers of a server that does
// nothing (tests of the front ends override only what they need). Unless an operation says
// otherwise, any thread may call it.

#include <cstdint>
#include <list>
#include <mutex>
#include <string>

#include "ProfileRecord.h"
#include "foundation/Sha1.h"

// One row of the connection list handed out by GetConnectedUserList.
struct CConnectionInfo {
    unsigned connectionId = 0;
    int interfaceId = -1;
    std::string address;   // the listening interface that accepted the connection
    std::string userName;  // as given with USER; empty before

    std::string GetAddress() const { return address; }
    std::string GetUserName() const { return userName; }
};

class CServerImpl {
public:
    virtual ~CServerImpl() = default;

    // --- The service.
    // 1 while the FTP service runs.
    virtual int ServerStarted() { return 1; }
    // The home folder, where the server keeps its files.
    virtual const char* GetInstallDirectory() { return nullptr; }
    // The local host name the listener reported; empty until then.
    virtual std::string GetHostName() { return {}; }
    // The final clean-up of what initialisation made (server thread, at process end).
    virtual void Uninitialize() {}
    // Starts the FTP service (nothing when it runs); returns 1.
    virtual int StartServer() { return 1; }
    // Stops the FTP service and ends every connection (nothing when it is stopped).
    virtual void StopServer() {}

    // --- Interfaces and connections.
    // Asks the listener to start / shut down one interface; 1 when the request was queued.
    virtual int InitializeInterface(int /*interfaceId*/) { return 1; }
    virtual int CleanupInterface(int /*interfaceId*/) { return 1; }
    // Ends every connection that arrived on that interface.
    virtual void CloseInterfaceConnections(int /*interfaceId*/) {}
    // Asks the connection with that id to end; nothing when none has it.
    virtual void KillConnection(unsigned /*connectionId*/) {}
    // Appends one row per connection, newest first; returns 1.
    virtual int GetConnectedUserList(std::list<CConnectionInfo>& /*out*/) { return 0; }
    // KillConnection; returns 1 whether or not a connection had that id.
    virtual int TerminateConnection(unsigned /*connectionId*/) { return 0; }

    // --- The users file and the block list.
    virtual void SaveProfiles() {}
    virtual void SaveBlockList() {}
    virtual void LoadProfiles() {}
    virtual void LoadBlockList() {}
    // SaveBlockList, then SaveProfiles.
    virtual void SaveProfileAndBlockList() {}
    // Converts an old users file, then LoadProfiles and LoadBlockList.
    virtual void LoadProfileAndBlockList() {}

    // --- Users (in memory; saved by SaveProfiles and by the stop). Results: 1 done, 0 not.
    // Adds a user, or replaces the user of that name in any letter case (roots dropped).
    virtual int AddUser(const std::string& /*name*/, const std::string& /*password*/,
                        int /*anonymous*/, int /*maxLogins*/, int /*simpleDirectories*/,
                        int /*disabled*/) {
        return 0;
    }
    // Removes every user of that name in any letter case; 0 when there was none.
    virtual int DeleteUser(const std::string& /*name*/) { return 0; }
    // Adds a virtual root to the user, or replaces the root of that name in any letter case.
    virtual int AddRoot(const std::string& /*user*/, const std::string& /*rootName*/,
                        const std::string& /*physicalPath*/, unsigned /*permissions*/) {
        return 0;
    }
    // Removes every root of that name in any letter case; 0 when the user is unknown.
    virtual int DeleteRoot(const std::string& /*user*/, const std::string& /*rootName*/) {
        return 0;
    }
    // Appends every user's name in the users' order.
    virtual int GetUserList(std::list<std::string>& /*out*/) { return 0; }
    // Copies the user out; 0 when unknown.
    virtual int GetUserInformation(const std::string& /*name*/, CProfileRecord& /*out*/) {
        return 0;
    }
    // Sets newPassword when oldPassword is accepted; 0 (nothing changed) otherwise.
    virtual int ChangePassword(const std::string& /*name*/, const std::string& /*oldPassword*/,
                               const std::string& /*newPassword*/) {
        return 0;
    }
    // Renames a user; 0 when it is unknown or another user already has the new name.
    virtual int RenameUser(const std::string& /*name*/, const std::string& /*newName*/) {
        return 0;
    }

    // --- The remote-administration endpoint's settings. The server sets them from its
    // settings each time it starts the endpoint's thread; the thread reads them.
    std::string GetWebDirectory() const;
    void SetWebDirectory(const std::string& directory);
    std::string GetWebUser() const;
    void SetWebUser(const std::string& user);
    // SECURITY: the administrator's password digest; never logged or shown.
    Sha1Digest GetPasswordDigest() const;
    void SetPasswordDigest(const Sha1Digest& digest);
    // Serve HTTPS instead of HTTP.
    bool GetSecureAccess() const;
    void SetSecureAccess(bool secure);
    // Also answer HTTP GET requests with the web administration pages.
    bool GetWebAccess() const;
    void SetWebAccess(bool enabled);

protected:
    CServerImpl() = default;
    CServerImpl(const CServerImpl&) = delete;
    CServerImpl& operator=(const CServerImpl&) = delete;

private:
    mutable std::mutex m_remoteMutex;
    std::string m_webUser = "admin";
    Sha1Digest m_passwordDigest{};
    std::string m_webDirectory;  // set at start: the home folder's "webadmin"
    bool m_secureAccess = false;
    bool m_webAccess = false;
};
