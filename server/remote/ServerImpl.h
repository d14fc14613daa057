#pragma once
// The server's operations as the administration front ends (main window, remote
// administration, web pages) call them, and what the remote-administration endpoint keeps:
// the administrator's name and password digest, the web pages' folder and its two switches.
//
// CServer implements the operations. The bodies here are the answers of a server that does
// nothing (tests of the front ends override only what they need). Unless an operation says
// otherwise, any thread may call it.
//
// The endpoint itself (serve, on the remote-administration thread) lives in SoapServe.cpp, its
// pages in SoapPages.cpp and its SOAP operations in SoapService.cpp: only those units see gSOAP.

#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "foundation/Sha1.h"
#include "platform/UniqueFd.h"
#include "server/remote/NoticeThrottle.h"
#include "server/remote/RequestLimits.h"
#include "server/remote/SoapConnections.h"
#include "server/remote/SoapPages.h"
#include "server/users/ProfileRecord.h"
#include "server/users/UsersVerdict.h"

struct soap;
class CTlsContext;
class StopToken;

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

    // --- Users changes: one family for every caller. Each hands its verdict to done once
    // users.pro holds the change (UsersVerdict: written, refused and why, not written and
    // why), on the users file's thread, or on the caller's when it is refused at once; none
    // waits for the disk. A waiting caller waits with AwaitVerdict. Names looked for are taken
    // as they are (an older users file may hold any); names and folders being made must pass
    // CProfileRecord::NewNameProblem, CVirtualDirectory::RootNameProblem and RootPathProblem
    // (refused as BadValue, naming the text). The bodies here answer NotWritten.
    using UsersDone = std::function<void(const UsersVerdict&)>;
    // Adds user, or replaces the user of that name in any letter case (roots dropped; its id,
    // and so its sessions' login count, kept).
    virtual void AddUser(const CProfileRecord& user, UsersDone done);
    // Removes every user of that name in any letter case; UnknownUser when there was none.
    virtual void DeleteUser(const std::string& name, UsersDone done);
    // Adds a virtual root to the user, or replaces the root of that name in any letter case.
    virtual void AddRoot(const std::string& user, const std::string& rootName,
                         const std::string& physicalPath, unsigned permissions, UsersDone done);
    // Removes every root of that name in any letter case (none may have it).
    virtual void DeleteRoot(const std::string& user, const std::string& rootName, UsersDone done);
    // Sets newPassword when oldPassword is accepted (CProfiles::CheckPassword); WrongPassword
    // otherwise.
    virtual void ChangePassword(const std::string& name, const std::string& oldPassword,
                                const std::string& newPassword, UsersDone done);
    // Renames a user, keeping its id. UnknownUser, NameTaken (another user has newName; a
    // change of letter case alone is fine) or BadValue (newName).
    virtual void RenameUser(const std::string& name, const std::string& newName, UsersDone done);
    class OperationTurn;
    // Waits for the verdict of the users change that start begins (start gets the function
    // to hand it to) and returns it. turn, the caller's operation turn when it holds one, is
    // given up meanwhile: the operations that run then queue their changes behind this one
    // and share its write. An exception from start is logged and gives NotWritten.
    static UsersVerdict AwaitVerdict(const std::function<void(UsersDone)>& start,
                                     OperationTurn* turn = nullptr);
    // Appends every user's name in the users' order.
    virtual int GetUserList(std::list<std::string>& /*out*/) { return 0; }
    // Copies the user out; 0 when unknown.
    virtual int GetUserInformation(const std::string& /*name*/, CProfileRecord& /*out*/) {
        return 0;
    }

    // --- Automatic blocking of guesses at the administrator's password (CServer: the FTP
    // logins' failed-login tracker and block list). Remote-administration threads.
    // True while requests from address are refused: automatic blocking blocked it.
    virtual bool IsAddressAutoBlocked(const std::string& /*address*/) { return false; }
    // Runs check, the test of a request's credentials from address, as an FTP login's
    // password check: only while automatic blocking lets address try (else the credentials
    // count as wrong unchecked), and its outcome counts towards the address's block. Returns
    // whether check ran and passed.
    virtual bool CheckCredentialsOf(const std::string& /*address*/,
                                    const std::function<bool()>& check) {
        return check();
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
    // How long a request may take to arrive (RequestLimits.h), and how many connections the
    // endpoint keeps at once (SoapConnections.h); tests shorten the defaults.
    RequestTimes GetRequestTimes() const;
    void SetRequestTimes(const RequestTimes& times);
    CSoapConnections::Limits GetConnectionLimits() const;
    void SetConnectionLimits(const CSoapConnections::Limits& limits);
    // How long a request with wrong credentials waits for its 401: the server sets the wait of
    // a failed FTP login; tests shorten it.
    std::chrono::milliseconds GetFailedLoginDelay() const;
    void SetFailedLoginDelay(std::chrono::milliseconds delay);

    // --- The remote-administration endpoint.
    // Serves on port of host (null: every local IPv4 address) until StopServing or stop:
    // connections are read side by side, each on a thread of its own, within the bounds and
    // deadlines of SoapConnections.h and RequestLimits.h; every request is authenticated, and
    // operations run one at a time. HTTPS when secure access is set, the pages when web access
    // is set. HTTPS takes its certificate and key as FTPS does
    // (CTlsContext::CreateServerContext: two PEM files, or one named as both, or a PKCS#12
    // bundle; password unlocks the key); an empty certificateFile means that keyFile holds the
    // certificate too. Returns 0 after an orderly end and when the port cannot be listened on
    // (EndpointUnavailable is told why), -1 when the TLS context cannot be made (when no file
    // is named at all, EndpointUnavailable is told which settings to fill in); each failure is
    // logged. On return every connection has ended. Remote-administration thread.
    int serve(const char* host, unsigned port, const char* certificateFile, const char* keyFile,
              const char* password, const std::shared_ptr<StopToken>& stop);
    // serve cannot listen, or has no certificate for HTTPS: reason says why, and that the
    // server goes on without remote administration (it is logged at ERROR already).
    // Remote-administration thread; never waits.
    virtual void EndpointUnavailable(const std::string& /*reason*/) {}
    // True when the calling thread serves one of this endpoint's connections (its operations
    // run there).
    bool IsEndpointThread() const;
    // Operations run one at a time, whichever connection's request they answer: each holds
    // its turn while it runs, and passes it to what waits on its behalf (AwaitVerdict).
    // Remote-administration threads.
    class OperationTurn {
    public:
        explicit OperationTurn(CServerImpl& server) : m_lock(server.m_operationMutex) {}
        OperationTurn(const OperationTurn&) = delete;
        OperationTurn& operator=(const OperationTurn&) = delete;
        // Runs wait with the turn given up, and takes it back before returning (also when
        // wait throws).
        void GiveUpWhile(const std::function<void()>& wait);

    private:
        std::unique_lock<std::mutex> m_lock;
    };
    // Serves the requests in request (the bytes a client sends on one connection) as serve
    // serves a connection, with the same checks and limits, and returns every byte answered.
    // For callers that hand requests over without a socket (tests, fuzzing). Any thread but
    // the remote-administration thread while serve runs.
    std::string AnswerRequestBytes(const std::string& request);
    // Ends a running serve: sets its stop, which wakes its wait for clients; connections still
    // waiting for their requests are shut down, and a request being carried out is finished
    // first. Any thread; never waits.
    void StopServing();
    // HTTP basic authentication of the request against the web user (any letter case) and the
    // password digest. On failure the answer's realm is set and false returned.
    bool CheckAuthentication(struct soap* soap);
    // The check every request passes before anything else, as soon as its headers are in:
    // SOAP_OK when it may go on; else what gSOAP is to answer: 403 at once when automatic
    // blocking blocked its client, 401 at once when it has no credentials, and 401 deferred
    // for wrong credentials (counted as a failed login): that answer is sent after the
    // failed-login wait (DeferRefusal, SoapRequestState.h).
    int AuthenticateRequest(struct soap* soap);
    // Logs a refusal of a request from address, at most once per address and minute, with
    // how many came since the last line.
    void NoticeRefusal(const std::string& address, const std::string& why);
    // gSOAP's HTTP GET hook: HandleHttpGet of the CServerImpl the context carries.
    static int HttpGetCallback(struct soap* soap);
    // Answers a GET request: 0 once answered, or the HTTP status for gSOAP to answer with.
    virtual int HandleHttpGet(struct soap* soap);
    // The pages' logic (SoapPages.cpp): the answer to an authenticated GET request.
    WebAnswer AnswerWebRequest(const WebRequest& request);

protected:
    CServerImpl() = default;
    CServerImpl(const CServerImpl&) = delete;
    CServerImpl& operator=(const CServerImpl&) = delete;

private:
    // Page parts (SoapPages.cpp).
    WebAnswer HandleMainPage();
    WebAnswer HandleConnectionPage(const WebRequest& request);
    WebAnswer HandleUserManagerPage(const WebRequest& request);
    WebAnswer SendWebFile(const std::string& name, const char* contentType);
    bool ReadWebFile(std::string& out, const char* name);
    void AppendModuleHeader(std::string& page, const char* title);
    void BuildConnectionTable(std::string& page);
    void BuildUserSelect(std::string& page);
    void AppendUserForm(std::string& page, const std::string& userName, bool showUser);

    // The serve loop's steps (SoapServe.cpp).
    // The listening socket, or nullopt when the port cannot be listened on (logged, and told
    // to EndpointUnavailable).
    std::optional<UniqueFd> Listen(const char* host, unsigned port, bool secure);
    // Takes on clients until stop, then ends every connection and waits for their threads.
    void AcceptConnections(int listenFd, const CTlsContext* tls, const StopToken& stop);
    // Admits one accepted client and starts its connection's thread (or closes it at once).
    void TakeOn(UniqueFd socket, const std::string& address, const CTlsContext* tls,
                const StopToken& stop, CSoapConnections& connections);
    // A connection's thread: its TLS handshake, then its requests. True when a request's
    // refusal was deferred: the connection is to be answered (AnswerDeferredRefusal) later.
    bool ServeConnection(struct soap* soap, CSoapConnections::Connection& connection,
                         const CTlsContext* tls, const StopToken& stop,
                         std::chrono::steady_clock::time_point accepted);
    // The deferred 401 of a connection, then its close.
    void AnswerDeferredRefusal(struct soap* soap, CSoapConnections::Connection& connection);
    // Sends the refusal gSOAP wrote when it was deferred.
    static void SendDeferredRefusal(struct soap* soap);
    // NewContext: a gSOAP context set up for this endpoint (handlers, limits, the pages when
    // web access is set); null (logged) on failure. What a request carries (where it came from)
    // lives in its context, not here.
    struct soap* NewContext();
    // The requests of one connection (kept alive), each checked before it is carried out.
    // RefusalDeferred: the last one's refusal is still to be sent.
    enum class Served { Done, RefusalDeferred };
    Served ServeRequests(struct soap* soap, const StopToken& stop);
    bool RefusesRequest(struct soap* soap);

    // The running endpoint's stop, while serve runs.
    std::mutex m_servingMutex;
    std::shared_ptr<StopToken> m_servingStop;
    std::mutex m_operationMutex;

    mutable std::mutex m_remoteMutex;
    std::string m_webUser = "admin";
    Sha1Digest m_passwordDigest{};
    std::string m_webDirectory;  // set at start: the home folder's "webadmin"
    bool m_secureAccess = false;
    bool m_webAccess = false;
    RequestTimes m_requestTimes;
    CSoapConnections::Limits m_connectionLimits;
    // SECURITY: this run's token in the connection page's form, which only a page this
    // endpoint served knows: another site cannot make the administrator's browser end
    // connections.
    const std::string m_pageToken = MakePageToken();

    // The wait of a failed FTP login (CUser::kFailedLoginDelay), which the server sets.
    std::chrono::milliseconds m_failedLoginDelay{4000};

    std::mutex m_refusalMutex;
    NoticeThrottle m_refusalNotices;  // under m_refusalMutex
};
