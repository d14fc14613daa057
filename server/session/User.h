#pragma once
// One FTP control connection and its session, run on its connection thread (CUIThread).
//
// The session sends the welcome text, then reads command lines, logs them (secrets hidden),
// passes the two gates (TLS on interfaces that require it, login) and hands each command to
// its handler, which sends its own replies. The commands are declared in one table
// (UserCommands.cpp). Every wait of the session ends when the connection thread's stop token
// is set; every send has a deadline. What the session uses of the server (settings, users,
// block list, command queue...) comes from its services (CSessionServices).

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/ExternalLib.h"
#include "foundation/IPAddress.h"
#include "foundation/net/BlockingSocket.h"
#include "server/blocking/FailedLoginTracker.h"
#include "server/data/DataConnection.h"
#include "server/session/CommandLineBuffer.h"
#include "server/session/UserCommands.h"
#include "server/users/VirtualDirectory.h"
#include "server/users/VirtualFileSystem.h"

class CProfileRecord;
class CFileWrapper;
class CSessionServices;
class CUIThread;
class StopToken;

// The upload reply for a failed result: 426 for a connection lost or cancelled, 452 for a full
// disk, 552 for a quota or size limit, 451 for any other local failure.
const char* UploadFailureReply(TransferResult result);

// The session is its data connection's transfer reporter: it posts the transfer row's messages
// and the statistics message of its connection.
class CUser : public CBlockingSocket, private CTransferReporter {
public:
    // The longest a reply may take to leave (a client that stops reading is dropped after it).
    static constexpr std::chrono::milliseconds kSendTimeout{90000};
    // Bytes taken from the control connection per receive.
    static constexpr size_t kReceiveBytes = 4096;
    // The longest user name kept.
    static constexpr size_t kMaxUserNameBytes = 254;
    // SECURITY: the command lines a session may send while it is not logged in; the next one is
    // answered 421 and the connection closed. A client's login takes about ten (AUTH, PBSZ,
    // PROT, FEAT, SYST, OPTS, USER, PASS...), a few more after a mistyped password, which costs
    // 4 s each; without a bound a stranger sending USER lines at network speed writes two log
    // lines per line (megabytes a second) without ever having to log in.
    static constexpr uint64_t kMaxLinesBeforeLogin = 50;

    // Transfer parameters (TYPE, MODE, STRU).
    static constexpr int kTypeAscii = 0;
    static constexpr int kTypeBinary = 1;
    static constexpr int kDefaultModeZLevel = 8;
    static constexpr int kStructureFile = 0;

    // The questions of CheckPermission.
    static constexpr int kUserExists = 1;     // in the users file, or a system account
    static constexpr int kPasswordValid = 2;  // loads the roots (and may impersonate)
    static constexpr int kMayDownload = 3;    // codes 3 to 7 test a permission bit
    static constexpr int kMayUpload = 4;
    static constexpr int kMayRename = 5;
    static constexpr int kMayDelete = 6;
    static constexpr int kMayCreateDirectory = 7;
    static constexpr int kIsAnonymous = 8;     // loads the roots of an anonymous user
    static constexpr int kMayLogInAgain = 10;  // below the user's login limit
    static constexpr int kIsDisabled = 11;
    // How long a failed login waits before its refusal.
    static constexpr std::chrono::milliseconds kFailedLoginDelay{4000};

    // owner is the connection thread: its stop token, activity time and user-name copy.
    // services: what the session uses of the server; they must outlive the session.
    CUser(CUIThread* owner, const CSessionServices& services);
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

    // Sends one complete reply (CR LF included) and logs it at REPLY level, as one line without
    // its final CR LF and with any other line break escaped. False, logging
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
    // Gives back the login the session holds on its user, if any (under the users lock).
    void Logout();

    // --- Login and permissions (UserLogin.cpp).
    // Answers one question (kUserExists...) about the user name: 1 yes, 0 no. password is
    // used by kPasswordValid only, permissions (a root's bits) by kMayDownload to
    // kMayCreateDirectory only. kPasswordValid and kIsAnonymous load the user's roots when they
    // answer 1; a system account's password check also makes this thread act as the account.
    // Users-file questions take the users lock; settings are read under the settings lock.
    int CheckPermission(int code, const std::string& name, const std::string& password,
                        uint32_t permissions);
    // The permission check of a file command on a mapped path (code kMayDownload to
    // kMayCreateDirectory): 1 when the path's root grants it. Deleting and renaming are never
    // granted on a root itself (or the single-root "/").
    int CheckPathPermission(int code, const CMappedPath& path);
    // The session's roots become copies of the record's, in its order.
    void LoadDirectories(const CProfileRecord& record);
    // Makes this thread act as the logged-on system account for file access; false when it
    // could not. Ended by Reset and by the end of the session.
    bool Impersonate();
    // Feeds the failed-login tracker with a PASS's outcome (check: what the tracker answered
    // before the password was checked). True when it blocked the client: the session is then
    // to end once the refusal is sent.
    bool RecordLoginResult(bool loggedIn, bool anonymous, CFailedLoginTracker::PasswordCheck check);
    bool IsLoggedIn() const { return m_loggedIn; }

    // --- The virtual file system (UserDirectories.cpp).
    // The session's roots as a tree.
    CVirtualFileSystem GetFileSystem() const { return {m_directories, m_singleRoot}; }
    // Maps a client's path (relative to the current directory) onto the roots. False for an
    // invalid path (see CVirtualFileSystem::MapVirtualPath). Use the result through
    // CVirtualFileSystem::Resolve, never through its physical path text.
    bool MapVirtualPath(std::string_view path, CMappedPath& out) const;
    // The virtual path of a folder path inside the roots; false when it is in none.
    bool MapPhysicalPath(std::string_view physical, std::string& virtualPath) const;
    const std::string& GetCurrentDirectory() const { return m_currentDirectory; }
    const std::vector<CVirtualDirectory>& GetVirtualDirectories() const { return m_directories; }
    bool IsSingleRoot() const { return m_singleRoot; }
    // --- Data connections (UserDataChannel.cpp). A transfer command, after its own checks:
    //   1. opens its file beneath its root (OpenTransferFile), and when that fails counts the
    //      failed transfer (ReportOpenFailure) and refuses with its reply;
    //   2. RunDownload / RunUpload with the open file, which do the rest:
    //      PrepareDataConnection, the transfer, EndDataTransfer.
    // Listings call PrepareDataConnection, send with GetDataConnection().SendData and
    // FinishData, and end with EndDataTransfer.

    // Opens the data connection (passive accept or active connect), sends the opening reply
    // (null: "150 Opening data connection") and, under PROT P, secures the connection. False
    // after the failure reply was sent and the connection closed.
    bool PrepareDataConnection(const char* openingReply = nullptr);
    // Ends the data connection after a transfer and sends the result reply: on success the
    // connection is shut down in order (close-notify, then FIN) and "226 Transfer complete"
    // follows; on failure it is cut (no close-notify, so the client sees an incomplete
    // transfer) and failureReply is sent, or for uploads the reply of UploadFailureReply.
    void EndDataTransfer(TransferResult result, const char* failureReply, bool upload);
    // Closes the data connection without a reply.
    void CloseDataConnection();
    // PrepareDataConnection, SendDownload of the open file from offset, EndDataTransfer. The
    // file is closed on return.
    void RunDownload(CFileWrapper& file, const std::string& path, uint64_t offset,
                     const char* failureReply);
    // PrepareDataConnection (with openingReply), StoreFile into the open file from offset,
    // EndDataTransfer. The file is closed on return.
    void RunUpload(CFileWrapper& file, const std::string& path, uint64_t offset,
                   const char* failureReply, const char* openingReply = nullptr);
    // The data connection; PrepareDataConnection gives it the session's transfer context.
    CDataConnection& GetDataConnection() { return m_dataConnection; }
    // What a transfer needs of the session now: MODE and its level, the block sizes of the
    // settings, the stop token and the activity time.
    CTransferContext GetTransferContext() const;
    // OPTS MODE Z LEVEL: false, the level unchanged, for a level deflate does not take.
    bool SetModeZLevel(int level);

    // PORT arguments "h1,h2,h3,h4,p1,p2": six decimal numbers 0-255 (more fields are
    // ignored), a port of 1 or more. False, endpoint untouched, for anything else.
    static bool getEndpointFromPORTCommand(const std::string& arguments,
                                           CConnectionEndpoint& endpoint);
    // EPRT arguments "|protocol|address|port|": protocol 1 with a dotted IPv4 address or 2
    // with an IPv6 address (kept in its canonical text), port 1-65535. False with the refusal
    // in reply (501 syntax, 522 protocol) for anything else.
    static bool getEndpointFromEPRTCommand(const std::string& arguments,
                                           CConnectionEndpoint& endpoint, std::string& reply);
    // Whether an active data connection may go to endpoint: the client's own address with a
    // port above 1024 always; a port of 1024 or below only while reserved ports are allowed,
    // another address only while server-to-server transfers are allowed.
    static bool IsEndpointAllowed(const CConnectionEndpoint& endpoint,
                                  const std::string& clientAddress, bool denyFXP,
                                  bool denyReservedPorts);
    // IsEndpointAllowed for this session's client with the DenyFXP and DenyReservedPorts
    // settings; a refusal is logged.
    bool checkEndPoint(const CConnectionEndpoint& endpoint) const;

    // The row of a command word (any letter case, aliases resolved); null when unknown.
    static const CUserCommand* FindCommand(std::string_view word);
    // The text under which a command line is logged: the arguments that are secrets hidden, the
    // rest escaped (EscapeForLog), so that it stays one log line.
    static std::string LogText(const std::string& command, const std::string& arguments);

private:
    friend class CUserTestAccess;  // tests reach the session state that later commands set

    void HandleLine(const std::string& line);
    // Counts a command line while the session is not logged in; past kMaxLinesBeforeLogin the
    // refusal is sent and logged (once) and the session ends: false.
    bool AdmitLineBeforeLogin();
    bool StopRequested() const;
    void EndSession();
    void SetUserName(std::string name);

    // Handlers of the commands the dispatcher answers itself (UserCommands.cpp).
    void HandleAbortCommand(const std::string& arguments);
    void HandleAccountCommand(const std::string& arguments);
    void HandleNoopCommand(const std::string& arguments);
    void HandleSystemCommand(const std::string& arguments);
    void HandleQuitCommand(const std::string& arguments);

    // Login handlers and their steps (UserLogin.cpp).
    void HandleUserCommand(const std::string& arguments);
    void HandlePasswordCommand(const std::string& arguments);
    void HandleReinitializeCommand(const std::string& arguments);
    using PasswordCheck = CFailedLoginTracker::PasswordCheck;
    // PASS's checks in order; check: whether the tracker let the password be checked.
    bool LogIn(const std::string& password, bool& anonymous, PasswordCheck& check);
    // True (logged) when the block list refuses the client's address now.
    bool IsClientBlocked();
    bool UserExists(const std::string& name);
    bool PasswordValid(const std::string& name, const std::string& password);
    bool IsAnonymousUser(const std::string& name);
    bool MayLogInAgain(const std::string& name);
    bool IsDisabledUser(const std::string& name);
    bool FindSystemAccount(const std::string& name);
    bool LogOnSystemAccount(const std::string& name, const std::string& password);
    bool TakeLoginCount();
    void AbandonLogin();
    void EndImpersonation();
    void WaitAfterFailedLogin();

    // Directory handlers (UserDirectories.cpp).
    void HandleChangeDirectoryCommand(const std::string& arguments);
    void HandleChangeToParentCommand(const std::string& arguments);
    void HandlePrintDirectoryCommand(const std::string& arguments);
    // mapped's status beneath its root; a path that leads out of its root is logged.
    Result<FileStatus> StatMappedPath(const CMappedPath& mapped) const;
    // MapVirtualPath; when it fails, failureReply is sent and the result is false.
    bool MapOrReply(const std::string& path, CMappedPath& mapped, const char* failureReply);
    // MapOrReply with "500 Invalid Path", then CheckPathPermission(code); when that refuses,
    // refusal is sent. False after either reply.
    bool MapPermittedOrReply(const std::string& path, int code, const char* refusal,
                             CMappedPath& mapped);
    // Logs (WARN) that mapped was refused when error says it leads out of its root (EXDEV,
    // ELOOP); other errors are the caller's to log.
    static void LogRefusedPath(const CMappedPath& mapped, const SysError& error);
    // Transfers (UserTransferCommands.cpp).
    void HandleRetrieveCommand(const std::string& arguments);
    void HandleStoreCommand(const std::string& arguments);
    void HandleStoreUniqueCommand(const std::string& arguments);
    void HandleAppendCommand(const std::string& arguments);
    void HandleRestartCommand(const std::string& arguments);
    // Opens mapped's regular file beneath its root into file (FileOpenMode bits: the access,
    // sharing and emptying). 0, or the errno of the failure (EEXIST for CreateNew).
    int OpenTransferFile(const CMappedPath& mapped, FileCreation creation, unsigned mode,
                         CFileWrapper& file);
    // STOR's file, opened for an upload from offset (emptied when offset is 0 and the user may
    // replace it; never made over an existing one when not). Null when it is open; otherwise
    // the refusal to send (a failed open is counted as a failed upload).
    const char* OpenStoreFile(const CMappedPath& mapped, uint64_t offset, bool mayReplace,
                              CFileWrapper& file);
    // Logs a file of a transfer that could not be opened (path, errno error) and counts the
    // failed transfer.
    void ReportOpenFailure(const std::string& path, int error, bool upload);
    // Makes a new empty file "unqXXXX.tmp" in directory and opens it for the upload, never
    // taking a name that exists. False (logged) when none could be made.
    bool CreateUniqueFile(const CMappedPath& directory, CFileWrapper& file, std::string& name);
    // Names (UserNameCommands.cpp).
    void HandleDeleteCommand(const std::string& arguments);
    void HandleRemoveDirectoryCommand(const std::string& arguments);
    void HandleMakeDirectoryCommand(const std::string& arguments);
    void HandleRenameFromCommand(const std::string& arguments);
    void HandleRenameToCommand(const std::string& arguments);
    // DELE (directory false) and RMD.
    void RemoveEntry(const std::string& arguments, bool directory);
    // A failed change of mapped's name: what was done (action) and why it failed.
    static void LogEntryFailure(const CMappedPath& mapped, const SysError& error,
                                const std::string& action);
    // Size and time (UserSizeTimeCommands.cpp).
    void HandleSizeCommand(const std::string& arguments);
    void HandleModificationTimeCommand(const std::string& arguments);
    // Data channel and TLS commands (UserDataChannel.cpp).
    void HandleAUTHCommand(const std::string& arguments);
    void HandleEPRTCommand(const std::string& arguments);
    void HandlePASVCommand(const std::string& arguments);
    void HandlePBSZCommand(const std::string& arguments);
    void HandlePORTCommand(const std::string& arguments);
    void HandlePROTCommand(const std::string& arguments);
    CIPAddress PassiveReplyAddress() const;
    // The data connection's reports, posted for this connection (UserDataChannel.cpp).
    void TransferStarted(const std::string& path, uint64_t offsetBytes, uint64_t totalBytes,
                         bool upload) override;
    void TransferProgress(uint64_t positionBytes) override;
    void TransferEnded() override;
    void CountStatistic(Statistic kind, uint64_t amountBytes) override;
    // Listings (UserListCommands.cpp).
    void HandleListCommand(const std::string& arguments);
    void HandleNameListCommand(const std::string& arguments);
    void RunListing(const std::string& arguments, bool nlst);
    // Transfer parameters, features, options and site commands (UserOtherCommands.cpp).
    void HandleTypeCommand(const std::string& arguments);
    void HandleModeCommand(const std::string& arguments);
    void HandleStructureCommand(const std::string& arguments);
    void HandleFeaturesCommand(const std::string& arguments);
    void HandleOptionsCommand(const std::string& arguments);
    void HandleLanguageCommand(const std::string& arguments);
    void HandleSiteCommand(const std::string& arguments);
    void HandleSitePassword(const std::string& oldPassword, const std::string& newPassword);
    void HandleSiteChangeMode(const std::string& mode, const std::string& path);
    bool OpenPassiveListener(unsigned& port);
    void ClosePassiveListener();
    void SetActiveEndpoint(const CConnectionEndpoint& endpoint);

    CUIThread* m_owner;
    const CSessionServices& m_services;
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
    TransferMode m_mode = TransferMode::Stream;
    int m_modeZLevel = kDefaultModeZLevel;
    int m_structure = kStructureFile;
    bool m_passive = false;
    bool m_requiresSecureControl = false;
    bool m_requiresSecureData = false;
    bool m_dontUseExternalIPForLocal = false;
    bool m_loggedIn = false;
    bool m_loginCounted = false;   // the session holds one count on its user's logins
    uint64_t m_countedUserId = 0;  // whose: the users file's id, which survives renames
    bool m_singleRoot = false;
    bool m_controlTls = false;
    bool m_protP = false;
    uint64_t m_restartOffset = 0;
    CCommandLineBuffer m_lines;
    std::vector<CVirtualDirectory> m_directories;  // the logged-in user's roots, in order
    uint64_t m_commandNumber = 0;                  // command lines dispatched so far
    uint64_t m_linesBeforeLogin = 0;               // lines since the connection or the last login
    uint64_t m_userCommandNumber = 0;  // the number of the USER that PASS may follow; 0: none
    std::chrono::milliseconds m_failedLoginDelay = kFailedLoginDelay;
    CDataConnection m_dataConnection{*this};
    CBlockingSocket m_passiveListener;  // open from PASV to the next transfer or PASV
    int m_dataWatchKey = -1;            // the sockets' keys with the connection thread
    int m_listenerWatchKey = -1;
};
