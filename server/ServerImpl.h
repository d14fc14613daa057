#pragma once
// The server's operations as the administration front ends (main window, remote
// administration, web pages) call them. CServer implements them; further operations join as
// the parts of the server they reach are built.

#include <list>
#include <string>

// One row of the connection list handed out by GetConnectedUserList.
struct CConnectionInfo {
    unsigned connectionId = 0;
    int interfaceId = -1;
    std::string address;   // the listening interface that accepted the connection
    std::string userName;  // as given with USER; empty before
};

class CServerImpl {
public:
    virtual ~CServerImpl() = default;

    // 1 while the FTP service runs.
    virtual int ServerStarted() = 0;
    // The home folder, where the server keeps its files.
    virtual const char* GetInstallDirectory() = 0;
    // The local host name the listener reported; empty until then.
    virtual std::string GetHostName() = 0;
    // The final clean-up of what initialisation made.
    virtual void Uninitialize() = 0;
    // Starts the FTP service (nothing when it runs); returns 1.
    virtual int StartServer() = 0;
    // Stops the FTP service and ends every connection (nothing when it is stopped).
    virtual void StopServer() = 0;
    // Ends every connection that arrived on that interface.
    virtual void CloseInterfaceConnections(int interfaceId) = 0;
    // Asks the connection with that id to end; nothing when none has it.
    virtual void KillConnection(unsigned connectionId) = 0;
    // Appends one row per connection, newest first; returns 1.
    virtual int GetConnectedUserList(std::list<CConnectionInfo>& out) = 0;
    // KillConnection; returns 1 whether or not a connection had that id.
    virtual int TerminateConnection(unsigned connectionId) = 0;

protected:
    CServerImpl() = default;
    CServerImpl(const CServerImpl&) = delete;
    CServerImpl& operator=(const CServerImpl&) = delete;
};
