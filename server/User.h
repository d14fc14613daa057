#pragma once
// One FTP control connection and its session, run on its connection thread (CUIThread).
//
// The session sends the welcome text, then reads command lines, logs them (secrets hidden),
// passes the two gates (TLS on interfaces that require it, login) and hands each command to
// its handler, which sends its own replies. The commands are declared in one table
// (UserCommands.cpp). Every wait of the session ends when the connection thread's stop token
// is set; every send has a deadline.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "CommandLineBuffer.h"
#include "UserCommands.h"
#include "foundation/BlockingSocket.h"
#include "foundation/ExternalLib.h"
#include "foundation/IPAddress.h"

class CUIThread;
class StopToken;

class CUser : public CBlockingSocket {
public:
    // The longest a reply may take to leave (a client that stops reading is dropped after it).
    static constexpr std::chrono::milliseconds kSendTimeout{90000};
    // Bytes taken from the control connection per receive.
    static constexpr size_t kReceiveBytes = 4096;
    // The longest user name kept.
    static constexpr size_t kMaxUserNameBytes = 254;

    // Transfer parameters (TYPE, MODE, STRU).
    static constexpr int kTypeAscii = 0;
    static constexpr int kTypeBinary = 1;
    static constexpr int kModeStream = 0;
    static constexpr int kModeZ = 3;
    static constexpr int kDefaultModeZLevel = 8;
    static constexpr int kStructureFile = 0;

    // owner is the connection thread: its stop token, activity time and user-name copy.
    explicit CUser(CUIThread* owner);
    ~CUser() override;

    // Once the socket is attached: reads both addresses, prepares the control socket (urgent
    // data in line, for the ABOR of clients that send it urgent) and resets the session.
    void Initialize();
    // Back to "just connected": the login is given back and every session setting returns to
    // its start value. The TLS state, the data endpoint and the addresses stay.
    void Reset();

    // Set by the connection thread after Initialize.
    void SetConnectionId(unsigned id) { m_connectionId = id; }
    void SetPASVAddress(const CIPAddress& address) { m_pasvAddress = address; }
    void SetInterfaceAddress(const CIPAddress& address) { m_interfaceAddress = address; }
    void SetRequiresSecureControl(bool value) { m_requiresSecureControl = value; }
    void SetRequiresSecureData(bool value) { m_requiresSecureData = value; }
    void SetDontUseExternalIPForLocal(bool value) { m_dontUseExternalIPForLocal = value; }

    // Sends one complete reply (CR LF included) and logs it at REPLY level. False, logging
    // nothing, when it could not be sent; the next receive then notices the broken connection.
    bool SendReply(std::string_view text);
    // Sends the configured welcome text as stored (not logged). False when it is empty or could
    // not be sent (logged).
    bool SendWelcomeMsg();

    // The event loop: receives and handles command lines until the stop token is set or the
    // connection ends. False when there is no connection to serve.
    bool DispatchEvents();
    // One receive and every command line it completes. False when the session is to end (the
    // connection was closed or failed, or the stop token is set).
    bool ReceiveData();
    // Runs one command line: the gates, then the command's handler (or the refusal), then the
    // CCommandUpdateMsg that tells the views the command is done.
    void HandleRequest(const std::string& command, const std::string& arguments);
    // The connection was closed by the client (error 0) or failed: closes it and ends the session.
    void OnClose(int error);
    // Gives back the login the session holds on its user, if any.
    void Logout();

    // The row of a command word (any letter case, aliases resolved); null when unknown.
    static const CUserCommand* FindCommand(std::string_view word);
    // The text under which a command line is logged: the arguments that are secrets hidden.
    static std::string LogText(const std::string& command, const std::string& arguments);

private:
    friend class CUserTestAccess;  // tests reach the session state that later commands set

    void HandleLine(const std::string& line);
    bool StopRequested() const;
    void EndSession();
    void SetUserName(std::string name);

    // Handlers of the commands the dispatcher answers itself (UserCommands.cpp).
    void HandleAbortCommand(const std::string& arguments);
    void HandleAccountCommand(const std::string& arguments);
    void HandleNoopCommand(const std::string& arguments);
    void HandleSystemCommand(const std::string& arguments);
    void HandleQuitCommand(const std::string& arguments);

    CUIThread* m_owner;
    CExternalLib::_AUTH_SEQ m_authSequence;  // a system-account logon and its impersonation
    unsigned m_connectionId = 0;
    CIPAddress m_clientAddress;
    CConnectionEndpoint m_dataEndpoint;  // target of active data connections
    CIPAddress m_interfaceAddress;
    CIPAddress m_pasvAddress;
    std::string m_userName;
    std::string m_currentDirectory = "/";
    std::string m_renameSource;  // empty when no rename is pending
    int m_type = kTypeAscii;
    int m_mode = kModeStream;
    int m_modeZLevel = kDefaultModeZLevel;
    int m_structure = kStructureFile;
    bool m_passive = false;
    bool m_requiresSecureControl = false;
    bool m_requiresSecureData = false;
    bool m_dontUseExternalIPForLocal = false;
    bool m_loggedIn = false;
    bool m_loginCounted = false;  // the session holds one count on its user's logins
    bool m_singleRoot = false;
    bool m_controlTls = false;
    bool m_protP = false;
    uint64_t m_restartOffset = 0;
    CCommandLineBuffer m_lines;
};
