#pragma once
// The one server object of the process.
//
// CServer::Initialize, called once on the thread that runs the ServerLoop, prepares what lives
// as long as the process: paths, logging, settings, the command queue's route to the server
// thread, the account services and the listener thread. Then the FTP service can be started
// and stopped any number of times. The final clean-up (Uninitialize, also run by the
// destructor) releases it all.
//
// The server thread (the loop's) handles the messages of the other threads (ProcessMessage),
// keeps the connection list and runs the periodic timer: every accepted connection gets its
// own CUIThread, and keeps the place the listener counted on its interface (its slot) until it
// leaves the list. The list,
// the counters, the started state, the timer and the statistics file are touched by the
// server thread only. Operations marked "server thread" may still be called from any thread:
// they hand themselves to the server thread (ServerLoop::InvokeAndWait) and wait for it.
//
// Connection threads are never ended by force: a thread is asked through its stop token, its
// sockets are shut down from outside, and it is awaited to a deadline; one that still runs
// then is logged and left to end by itself (it owns a reference to itself).

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "foundation/ConnectionSlot.h"
#include "foundation/DeferredSave.h"
#include "foundation/Messages.h"
#include "foundation/ProcessSingleton.h"
#include "foundation/RegistrySettings.h"
#include "platform/AtomicFile.h"
#include "server/core/ServerEvents.h"
#include "server/interfaces/PassiveDnsWorker.h"
#include "server/remote/ServerImpl.h"
#include "server/statistics/StatisticKind.h"
#include "server/statistics/StatisticsFile.h"
#include "server/users/UsersFileWriter.h"
#include "server/users/UsersVerdict.h"

class CListenerThread;
class CProfiles;
class CRegistrySettings;
class CSettings;
class CRemoteAdministrationThread;
class CUIThread;
class Clock;
class ServerLoop;

// The IP Manager's operations' types (server/blocking).
enum class AddBlockResult;
struct CFailedLoginsCopy;
struct CIPBlockListCopy;

// The process's server is GetInstance() (ProcessSingleton), made on the server thread.
// DeleteInstance destroys it: the service stops and the final clean-up runs.
class CServer : public CServerImpl, public ProcessSingleton<CServer> {
public:
    using enum Statistic;

    // How long a connection is awaited when it is removed, when its interface closes and when
    // the server stops.
    static constexpr std::chrono::milliseconds kRemoveTimeout{60000};
    static constexpr std::chrono::milliseconds kCloseInterfaceTimeout{60000};
    static constexpr std::chrono::milliseconds kCloseAllTimeout{30000};
    // How long a stop waits for the remote-administration thread.
    static constexpr std::chrono::milliseconds kRemoteAdministrationStopTimeout{10000};
    // How long a stop waits for the listener thread to shut the interfaces down.
    static constexpr std::chrono::milliseconds kListenerShutdownTimeout{10000};
    // How long another thread waits for the server thread to take its call (a stop may keep
    // it busy for kCloseAllTimeout and more).
    static constexpr std::chrono::milliseconds kServerThreadCallTimeout{120000};
    // The timer's period, and the periods of the slower housekeeping it runs.
    static constexpr std::chrono::milliseconds kTimerInterval{2000};
    static constexpr std::chrono::milliseconds kThirtySecondTasksInterval{30000};
    static constexpr std::chrono::milliseconds kFiveMinuteTasksInterval{300000};

    CServer();
    ~CServer() override;

    // The calling thread must run loop: it becomes the server thread. Returns 1 when every step
    // succeeded, 0 after a failure (logged; what was done before stays done).
    int Initialize(ServerLoop& loop);

    // The id of a newly accepted connection: 1, 2, 3... (0 means "none"). Any thread.
    static unsigned GetNextConnectionId();

    // The command queue's handler: the bookkeeping of connections, statistics and the host
    // name, then the event it makes for the watcher (SetEvents). Server thread.
    static void ProcessMessage(CComMsg& message);

    // The one who hears of the server's events (the window, the headless run), or null; it
    // must outlive the server or be taken away first. With logLines it hears the on-screen
    // log's lines as well (LogLine), from the next line logged on. Server thread.
    void SetEvents(IServerEvents* events, bool logLines = false);

    // --- Seams, set on the server thread before StartServer.
    // The remote-administration thread; without one, remote access is unavailable.
    void SetRemoteAdministration(std::shared_ptr<CRemoteAdministrationThread> thread);
    // The clock of idle times, housekeeping periods and statistics times (tests). It must
    // tell the same monotonic time as the connection threads' activity times.
    void SetClock(const Clock& clock);
    // Resolves PassiveDNS names, on a worker thread (tests; default ResolveHostAddresses,
    // IPv4 addresses only).
    void SetHostResolver(CPassiveDnsWorker::Resolver resolver);
    // How the bytes of the users file, its backups and the block list reach the disk (tests
    // pass one that waits or fails; WriteAll by default). The users' part is set on the
    // process's users (CProfiles) and outlives this server until the users are deleted. Any
    // thread; a write under way keeps the one it started with.
    void SetStateFileWrite(AtomicFileWriter::WriteFunction write);

    // --- Operations (CServerImpl).
    int ServerStarted() override { return m_started.load(); }
    const char* GetInstallDirectory() override { return m_installDirectory.c_str(); }
    std::string GetHostName() override;
    void Uninitialize() override;  // server thread
    int StartServer() override;    // server thread
    void StopServer() override;    // server thread
    int InitializeInterface(int interfaceId) override;
    int CleanupInterface(int interfaceId) override;
    void CloseInterfaceConnections(int interfaceId) override;            // server thread
    void KillConnection(unsigned connectionId) override;                 // server thread
    int GetConnectedUserList(std::list<CConnectionInfo>& out) override;  // server thread
    int TerminateConnection(unsigned connectionId) override;             // server thread
    void SaveProfiles() override;
    void SaveBlockList() override;
    void LoadProfiles() override;
    void LoadBlockList() override;
    void SaveProfileAndBlockList() override;
    void LoadProfileAndBlockList() override;
    // For a process that must end at once (its display went away), on the server thread:
    // writes the users and the block list as a stop does, and says the stop when it ran.
    void SaveAtAbruptEnd();
    // The users changes (CServerImpl's one family; ServerUserOperations.cpp): each hands its
    // verdict to done once users.pro holds the change, or why not; none waits for the disk,
    // so the window may call them on the server thread. Several threads may call them at
    // once; their changes share writes.
    void AddUser(const CProfileRecord& user, UsersDone done) override;
    void DeleteUser(const std::string& name, UsersDone done) override;
    void AddRoot(const std::string& user, const std::string& rootName,
                 const std::string& physicalPath, unsigned permissions, UsersDone done) override;
    void DeleteRoot(const std::string& user, const std::string& rootName, UsersDone done) override;
    void ChangePassword(const std::string& name, const std::string& oldPassword,
                        const std::string& newPassword, UsersDone done) override;
    void RenameUser(const std::string& name, const std::string& newName, UsersDone done) override;
    int GetUserList(std::list<std::string>& out) override;
    int GetUserInformation(const std::string& name, CProfileRecord& out) override;
    // Tells the watcher (RemoteAdministrationUnavailable), on the server thread.
    void EndpointUnavailable(const std::string& reason) override;
    // Remote administration's credentials under the FTP logins' automatic blocking: the same
    // tracker, settings and block list.
    bool IsAddressAutoBlocked(const std::string& address) override;
    bool CheckCredentialsOf(const std::string& address,
                            const std::function<bool()>& check) override;

    // --- Work for the listener thread: queued, never awaited; 1 when queued (else logged).
    // startId comes back in the listener's CInterfacesStartedMsg.
    int InitializeInterfaces(int startId);
    void CleanupInterfaces();
    void CleanupListenerThread();
    int AddNewInterface(const CAddInterfaceMsg& message);
    int RemoveInterface(const CRemoveInterfaceMsg& message);
    int SetNewWANIP(const CNewWANAddressMsg& message);

    // Appends a copy of every interface record, in the registry's order. Any thread.
    void GetInterfaceList(std::vector<CInterfaceMsg>& out);
    // Deny mode: lists address for ever unless it is listed; allow mode: removes the entry
    // that admits it. Saved soon, as every change of the block list. Any thread.
    void BlockAddress(const CIPAddress& address);
    // Builds the TLS context again from the settings; connections keep the one they hold.
    // False when TLS is allowed and no context could be built. Server thread.
    bool ReInitializeSSL();

    // Ends every connection: all are asked at once, then each is awaited up to
    // kCloseAllTimeout. The list ends empty. Server thread.
    void CloseAllConnections();

    // One tick of the periodic timer: idle connections, the 30-second and 5-minute
    // housekeeping, the watcher's TimerTicked. Runs by itself every kTimerInterval while the
    // service runs; public so that a test can run one at a time of its choosing. Server thread.
    void OnTimerTick();

    // --- Statistics. Server thread.
    uint64_t GetStatistic(int type) const;
    // Writes the HTML report of the statistics file into the Stats folder. True with the
    // report's path in path; false with "File Creation Failed" in path.
    bool GenerateStatistics(std::string& path);

    // --- The users changes of the User Manager and the wizard, of the same family as those
    // above. A change of the users' own (UserChange) runs on the users file's thread, on a
    // copy of the live user, perhaps after its caller stopped waiting: it must own what it
    // uses, and it answers by its verdict (Written to store the user, a refusal to leave it).
    using UserChange = std::function<UsersVerdict(CProfileRecord&)>;
    // The UserChange of an edit that always applies (a void(CProfileRecord&) that owns what
    // it uses).
    template <class Edit>
    static UserChange Applying(Edit edit) {
        return [edit = std::move(edit)](CProfileRecord& user) mutable {
            edit(user);
            return UsersVerdict::Written();
        };
    }
    // Adds record as a new user with no login counted. NameTaken when a user has its name in
    // any letter case; BadValue when the record has a Problem() or its name a
    // CProfileRecord::NewNameProblem.
    void CreateUser(const CProfileRecord& record, UsersDone done);
    // Lets change edit the user named name (any letter case), so that its login count and
    // what change leaves alone stay as they are. Its name stays too (renames go through
    // RenameUser). UnknownUser for an unknown name; change's own refusal; BadValue, the user
    // unchanged, when the changed record has a Problem().
    void UpdateUser(const std::string& name, UserChange change, UsersDone done);
    // Writes the users file now, after every change queued, and waits. False, with the reason
    // in error (also logged), when it failed. The stop's save.
    bool SaveProfiles(std::string& error);

    // --- The users change of sessions (SITE PSWD): change runs on a copy of the users (see
    // UsersFileWriter.h) and the call waits until the change is on disk. Written: the change
    // is made; NotMade: it did not apply; Failed: not made, logged with the file and the
    // reason. Not for the server thread.
    CUsersFileWriter::Outcome CommitUsersChange(const CUsersFileWriter::Change& change);

    // --- The block list is saved as it changes: every change (an IP Manager edit, a block
    // from the window, an automatic block) has blockList.xml written soon after (about half a
    // second; changes meanwhile go into the same write), on a thread of its own: no caller
    // waits for the disk. The stop and the explicit saves write at once, and no deferred save
    // of older data follows them. Requests count from the first start on (before, the file is
    // not loaded yet). Any thread.
    void SaveBlockListSoon() { m_blockListSave.Request(); }

    // --- Settings edited in a configuration frame's copy (User Manager, Server Manager).
    // Copies the live settings into out under the settings lock; the copy's InstallAsService
    // says whether the service's unit exists. False when the copy failed (out is then not to
    // be used). Any thread.
    bool CopySettings(CSettings& out);
    // Writes the values that differ between original (the copy the frame took) and edited
    // into the live settings under the settings lock, then saves them to the registry. False,
    // with the reason in error (also logged), when the save failed; the values are live then.
    bool ApplySettingChanges(const CSettings& original, const CSettings& edited,
                             std::string& error);
    // The Server Manager's OK: the settings as ApplySettingChanges does; the interfaces
    // three ways (an id of original missing from edited is removed, a changed page field
    // updates the live record, id -1 is added; an interface that is no longer live, as after
    // a stop meanwhile, has its stored values changed or deleted for the next start;
    // interfaces found meanwhile are left alone) with their registry values and the list of
    // those added by hand written at once;
    // the efficient sending switched; while running, the TLS context rebuilt when its values
    // changed and the remote-administration endpoint restarted (or left stopped) when its
    // values changed. Every step is tried; false with the reasons in error (also logged) when
    // one failed. Server thread (the GUI's).
    bool ApplySettings(const CSettings& original, const CSettings& edited,
                       const std::vector<CInterfaceMsg>& originalInterfaces,
                       const std::vector<CInterfaceMsg>& editedInterfaces, std::string& error);

    // --- The administration window's operations (ServerWindowOperations.cpp). Each runs on
    // the users file's thread and calls done there: true, or false with the reason. Never
    // waits.
    using FileDone = std::function<void(bool done, const std::string& error)>;
    // Writes the users as users.pro holds them to the users file path (replaced atomically).
    void BackupProfiles(const std::string& path, FileDone done);
    // Replaces the users by those of the users file path, written to users.pro first (also
    // over a users.pro that failed to load). A file that cannot be read, or users that cannot
    // be written, change nothing. Users logged in keep their login counts (by name).
    void RestoreProfiles(const std::string& path, FileDone done);

    // Paths of the files the server keeps in its home folder.
    const std::string& GetUsersPath() const { return m_usersPath; }
    const std::string& GetBlockListPath() const { return m_blockListPath; }
    const std::string& GetStatsFilePath() const { return m_statsFilePath; }

    // --- The IP Manager's operations on the block list and the failed-login tracker
    // (ServerBlockListOperations.cpp). Any thread. Each takes one of the two locks for its
    // whole work and never both; exceptions (out of memory) reach the caller.
    // The mode and a copy of every entry, taken in one hold of the lock.
    CIPBlockListCopy GetBlockList();
    // An administrator's add (CIPBlockList::AddCheckedEntry): checked and added in one hold,
    // so an entry listed a moment before (automatic blocking, BlockAddress) is a Duplicate.
    AddBlockResult AddBlockEntry(int type, const CIPAddress& from, const CIPAddress& to);
    // Removes the equal entry; false when none was listed (it may have expired meanwhile).
    bool RemoveBlockEntry(int type, const CIPAddress& from, const CIPAddress& to);
    // CIPBlockList::kAllowListed or kDenyListed; false, unchanged, for any other value.
    bool SetBlockListMode(int mode);
    // The four automatic-blocking values and a copy of every watched address, in one hold.
    CFailedLoginsCopy GetFailedLogins();
    void RemoveFailedLogin(const CIPAddress& address);
    // Sets the automatic blocking (blockMinutes -1: blocks for ever) in the tracker, then in
    // the live settings, and saves the settings to the registry. False, nothing changed, when
    // a value is outside its setting's range; false after the change when the save failed
    // (logged).
    bool SetAutoBlocking(bool enabled, int limit, int resetMinutes, int blockMinutes);
    // Saves the block list now and waits. False with the reason in error (also logged); a
    // list whose file failed to load is never saved over.
    bool SaveBlockList(std::string& error);
    // The same on the block list's own thread; done is called there. Never waits.
    void SaveBlockList(FileDone done);

    // --- The status page's operations on one interface (ServerInterfaceOperations.cpp). Any
    // thread; each holds the interface registry's lock only for its own work.
    // A copy of the record with that id (removed ones included) into out. False, out
    // untouched, when no record has it.
    bool GetInterface(int interfaceId, CInterfaceMsg& out);
    // Lets the interface accept new clients or refuse them while it keeps listening: one
    // atomic store, read by the listener at each accept. False when no record has that id.
    bool SetInterfaceAllowLogin(int interfaceId, bool allow);
    // Whether the running service listens: an interface listens, or the listener has not yet
    // reported how the start of the interfaces went (until then it counts as listening).
    // False while stopped. Server thread.
    bool IsListening() const;

private:
    // Runs call on the server thread and waits (at once when already there, or before
    // Initialize). False, logged under operation, when the server thread did not take it.
    bool RunOnServerThread(const char* operation, const std::function<void()>& call);

    void InitializePaths();
    // Removes what saves that were cut short (a kill between the temporary file and its
    // rename) left beside the files kept in the home folder.
    void RemoveInterruptedSaves();
    // Submits edit to the users file's writer: its verdict goes to done, or NotWritten when
    // the users file could not be written.
    using UsersEdit = std::function<UsersVerdict(CProfiles& users)>;
    void SubmitUsersChange(UsersEdit edit, UsersDone done);
    // The whole block list as it is now, for its saves (its lock is taken only while it
    // copies). False with the reason in error.
    bool TakeBlockListFile(std::string& contents, std::string& error);
    // Starts the listener thread and waits up to timeout for it to be ready; 1 when it is.
    int WaitForListenerThreadStartup(std::chrono::milliseconds timeout);
    // Stops the listener thread and waits for its end.
    void StopListenerThread();
    std::shared_ptr<CListenerThread> GetListenerThread() const;
    // Queues a listener command; failure is logged when the queue refuses.
    int QueueListenerCommand(int command, int interfaceId, const char* failure);
    // Queues a copy of an interface message; failure is logged when the queue refuses.
    int QueueListenerMessage(std::unique_ptr<CComMsg> message, const char* failure);

    // The steps of a start and a stop (server thread).
    int StartServerHere();
    void StopServerHere(bool requestedByRemoteAdministration);
    // Builds the TLS context from the settings when TLS is allowed.
    // False when TLS is allowed and the context could not be built.
    bool StartTls(CRegistrySettings& settings);
    // False when remote access is allowed and the endpoint did not start.
    bool StartRemoteAdministration(CRegistrySettings& settings);
    // The interface part of ApplySettings; adds a line to error for each failure.
    void ApplyInterfaceChanges(const std::vector<CInterfaceMsg>& originalInterfaces,
                               const std::vector<CInterfaceMsg>& editedInterfaces,
                               std::string& error);
    void StopRemoteAdministration(bool requestedByRemoteAdministration);

    // Timer (ServerTimer.cpp).
    void BeginWaitableTimer();
    void CheckForIdle();
    void DoThirtySecondTasks(int64_t nowMs);
    void DoFiveMinuteTasks(int64_t nowMs);
    void RefreshInterfaces();
    void ResolvePASVFromDNS();
    void ApplyPassiveAddresses(const std::vector<CPassiveDnsWorker::Answer>& answers);
    void StopPassiveDnsWorker();

    // Statistics file (ServerStatistics.cpp).
    void CheckStatsFile();
    int OpenStatsFile();
    void CloseStatsFile();

    // Connection bookkeeping (ServerConnections.cpp).
    void HandleMessage(CComMsg& message);
    // The events of the messages that only tell what happened (no bookkeeping of their own).
    void TellEvent(const CComMsg& message);
    bool NewConnection(CInsertUserMsg& message);
    void AddConnectionThread(std::shared_ptr<CUIThread> thread, CConnectionSlot slot);
    void ModifyStatistic(int type, int64_t amount);
    // The watcher, or one that hears nothing.
    IServerEvents& Events() const;
    // The on-screen log's lines go to the watcher (server thread), or nowhere.
    void FeedLogLines(bool on);

    // A live connection, counted on its interface (its slot) until EraseConnection.
    struct Connection {
        std::shared_ptr<CUIThread> thread;
        CConnectionSlot slot;
    };
    using ConnectionList = std::list<Connection>;
    using ConnectionIndex = std::unordered_map<unsigned, ConnectionList::iterator>;

    // Waits for the connection with that id (asking it to stop first) and removes it; 1 when
    // no connection has that id or it ended within timeout.
    int RemoveConnectionThread(unsigned connectionId, std::chrono::milliseconds timeout);
    // Stops the thread and waits up to timeout; 1 when it ended (or was not running), 0 when
    // it was left running.
    static int WaitForThreadShutdown(CUIThread& thread, std::chrono::milliseconds timeout);
    // Takes the connection out of the list and gives its slot back: the one place a connection
    // is uncounted, so it happens exactly once however the connection ends.
    ConnectionList::iterator EraseConnection(ConnectionList::iterator connection);
    // Stops and removes every connection for which select is true.
    template <class Select>
    void CloseConnections(Select select, std::chrono::milliseconds timeout);

    std::atomic<int> m_started{0};
    bool m_initialized = false;
    // From a start until the listener reported how the start of the interfaces went.
    bool m_interfacesStarting = false;
    // The id of the last start of the interfaces: only its report ends m_interfacesStarting.
    int m_interfacesStartId = 0;
    ServerLoop* m_loop = nullptr;
    const Clock* m_clock;
    std::string m_installDirectory;
    // Set before InitializePaths too, so that a save never goes to an empty key.
    std::string m_registryKey = kServerRegistryKey;
    std::string m_blockListPath;
    std::string m_usersPath;
    std::string m_statsFilePath;

    mutable std::mutex m_hostNameMutex;
    std::string m_hostName;

    ConnectionList m_connections;       // newest first
    ConnectionIndex m_connectionIndex;  // by connection id
    mutable std::mutex m_listenerMutex;
    std::shared_ptr<CListenerThread> m_listenerThread;
    std::shared_ptr<CRemoteAdministrationThread> m_remoteAdministration;
    IServerEvents* m_events = nullptr;
    bool m_logLines = false;

    std::array<uint64_t, kStatisticCount> m_statistics{};
    CStatisticsFile m_statsFile;

    // When the slower housekeeping last ran (monotonic ms); set by its first tick, kept
    // across stops and starts.
    std::optional<int64_t> m_thirtySecondTasksMs;
    std::optional<int64_t> m_fiveMinuteTasksMs;
    CPassiveDnsWorker::Resolver m_hostResolver;
    std::shared_ptr<CPassiveDnsWorker> m_passiveDnsWorker;

    std::atomic<AtomicFileWriter::WriteFunction> m_blockListWrite{WriteAll};
    // Last, so that they end first: their saves read the paths above.
    CUsersFileWriter m_usersWriter;
    CDeferredSave m_blockListSave;
};
