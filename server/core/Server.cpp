#include "server/core/Server.h"

#include <openssl/crypto.h>

#include <limits>

#include "foundation/CommandQueue.h"
#include "foundation/ExternalLib.h"
#include "foundation/Messages.h"
#include "foundation/RegistrySettings.h"
#include "foundation/VintrellException.h"
#include "foundation/logging/LogSetup.h"
#include "foundation/logging/Logging.h"
#include "foundation/net/BlockingSocket.h"
#include "foundation/net/SelfSignedCertificate.h"
#include "foundation/net/WinsockBase.h"
#include "platform/AtomicFile.h"
#include "platform/Clock.h"
#include "platform/HomeDirectory.h"
#include "platform/OpenFileLimit.h"
#include "platform/ServerLoop.h"
#include "server/blocking/FailedLoginTracker.h"
#include "server/blocking/IPBlockList.h"
#include "server/core/LogLineBacklog.h"
#include "server/interfaces/Interfaces.h"
#include "server/interfaces/ListenerThread.h"
#include "server/remote/RemoteAdministration.h"
#include "server/remote/SoapThread.h"
#include "server/remote/SoapWebFiles.h"
#include "server/session/UIThread.h"
#include "server/session/User.h"
#include "server/users/Profiles.h"

namespace {

constexpr int kSetupFailure = 4;  // CVintrellException code of a failed set-up step
constexpr std::chrono::milliseconds kListenerStartupTimeout{60000};
constexpr std::chrono::milliseconds kListenerStopTimeout{60000};
constexpr char kWebDirectoryName[] = "webadmin";
constexpr char kServerStoppedText[] = "FTP server stopped";

std::atomic<uint32_t> g_lastConnectionId{0};

// Every connection holds descriptors: a soft limit left at a service manager's usual 1024
// would run out long before the connection limits. Raised to the hard limit and logged.
void RaiseDescriptorLimit() {
    const Result<OpenFileLimit> before = GetOpenFileLimit();
    const Result<OpenFileLimit> raised = RaiseOpenFileLimit();
    if (!raised) {
        LOG_WARN(ServerLogger(),
                 "Unable to raise the open file limit: " << raised.Error().Describe());
        return;
    }
    std::string from;
    if (before && before.Value().soft != raised.Value().soft)
        from = " (raised from " + std::to_string(before.Value().soft) + ")";
    LOG_SYSTEM(ServerLogger(),
               "Open file limit: " << raised.Value().soft << " descriptors" << from);
}

// The IPv4 addresses of name: PASV replies can announce nothing else.
bool ResolveIPv4Addresses(const std::string& name, std::vector<CIPAddress>& out) {
    std::vector<CIPAddress> resolved;
    if (!ResolveHostAddresses(resolved, name.c_str())) return false;
    for (const CIPAddress& address : resolved)
        if (address.IsValid()) out.push_back(address);
    return !out.empty();
}

}  // namespace

CServer::CServer()
    : m_clock(&SystemClock()),
      m_hostResolver(ResolveIPv4Addresses),
      m_usersWriter([]() -> CProfiles& { return CProfiles::GetInstance(); }),
      m_blockListSave(
          "block list",
          [this](std::string& contents, std::string& error) {
              return TakeBlockListFile(contents, error);
          },
          [this](const std::string& path, const std::string& contents, std::string& error) {
              return CIPBlockList::WriteEncoded(path, contents, error, m_blockListWrite.load());
          }) {}

CServer::~CServer() {
    StopServer();
    Uninitialize();
}

unsigned CServer::GetNextConnectionId() {
    uint32_t id = g_lastConnectionId.fetch_add(1) + 1;
    // 0 means "no connection": skipped when the counter wraps.
    if (id == 0) id = g_lastConnectionId.fetch_add(1) + 1;
    return id;
}

void CServer::SetRemoteAdministration(std::shared_ptr<CRemoteAdministrationThread> thread) {
    m_remoteAdministration = std::move(thread);
}

void CServer::SetEvents(IServerEvents* events, bool logLines) {
    m_events = events;
    m_logLines = events && logLines;
    if (m_loop) FeedLogLines(m_logLines);
}

IServerEvents& CServer::Events() const {
    static IServerEvents nobody;
    return m_events ? *m_events : nobody;
}

void CServer::FeedLogLines(bool on) {
    if (!on) {
        SetLogSink({});
        return;
    }
    ServerLoop* loop = m_loop;
    auto backlog = std::make_shared<CLogLineBacklog>();
    // Called on the thread that logged: the lines wait together for the server thread, which
    // takes them behind the server's own work.
    SetLogSink([loop, backlog](std::unique_ptr<CLogInfoMsg> line) {
        if (!backlog->Add(std::move(line))) return;  // a turn to take them is asked for already
        loop->PostLowPriority([backlog] {
            const std::vector<std::unique_ptr<CLogInfoMsg>> lines = backlog->Take();
            CServer* server = FindInstance();
            if (!server) return;
            for (const auto& taken : lines) server->Events().LogLine(*taken);
        });
    });
}

void CServer::SetClock(const Clock& clock) { m_clock = &clock; }

void CServer::SetHostResolver(CPassiveDnsWorker::Resolver resolver) {
    m_hostResolver = std::move(resolver);
}

void CServer::SetStateFileWrite(AtomicFileWriter::WriteFunction write) {
    m_blockListWrite = write;
    CProfiles::GetInstance().SetWriteFunction(write);
}

bool CServer::RunOnServerThread(const char* operation, const std::function<void()>& call) {
    if (!m_loop || m_loop->IsServerThread()) {
        call();
        return true;
    }
    if (m_loop->InvokeAndWait(call, kServerThreadCallTimeout)) return true;
    LOG_ERROR(ServerLogger(), "Unable to run " << operation << ": the server thread is busy");
    return false;
}

void CServer::InitializePaths() {
    const std::filesystem::path home = GetHomeDirectory();
    m_installDirectory = home.string();
    m_blockListPath = (home / "blockList.xml").string();
    m_usersPath = (home / "users.pro").string();
    m_statsFilePath = (home / "Stats" / "stats.dat").string();
    m_registryKey = kServerRegistryKey;
    m_usersWriter.SetPath(m_usersPath);
    m_blockListSave.SetPath(m_blockListPath);
}

void CServer::RemoveInterruptedSaves() {
    namespace fs = std::filesystem;
    const fs::path home = m_installDirectory;
    const fs::path certificates = DefaultCertificatePath(home).parent_path();
    // The files the server itself replaces, by folder: the users file (and its conversion),
    // block list, settings and log set-up; the web pages; certificates and keys. A temporary
    // file of any other name is someone else's. (The window's own settings folder is left
    // alone: another server of the same account may be writing there.)
    const std::vector<std::string> homeNames = {
        fs::path(m_usersPath).filename(), fs::path(m_blockListPath).filename(),
        ProcessRegistry().GetRootFile(HKEY_LOCAL_MACHINE).filename(), kLogConfigFileName,
        CProfiles::kConversionFileName};
    std::vector<std::string> webNames;
    for (const ShippedWebFile& file : ShippedWebFiles()) webNames.emplace_back(file.name);
    std::vector<std::string> certificateNames = {DefaultCertificatePath(home).filename()};
    {
        std::lock_guard lock(SettingsLock());
        const CRegistrySettings& settings = CRegistrySettings::GetInstance();
        for (TextSetting file : {TextSetting::ServerCertificate, TextSetting::ServerPrivateKey}) {
            // Relative names are the home's; an absolute one stays as it is.
            const fs::path path = (home / settings.Get(file)).lexically_normal();
            if (path.parent_path() == certificates.lexically_normal())
                certificateNames.push_back(path.filename());
        }
    }
    // The home is where the administrator put it, a link or not; a folder in it that is a
    // link leads elsewhere, where the files are not the server's.
    const struct {
        fs::path folder;
        const std::vector<std::string>& names;
        LinkedFolder linked;
    } folders[] = {{home, homeNames, LinkedFolder::Follow},
                   {home / kWebDirectoryName, webNames, LinkedFolder::Skip},
                   {certificates, certificateNames, LinkedFolder::Skip}};
    for (const auto& [folder, names, linked] : folders) {
        for (const fs::path& removed : RemoveInterruptedWrites(folder, names, linked))
            LOG_SYSTEM(ServerLogger(),
                       "Removed " << removed.string() << ", left by a save that was cut short");
    }
}

int CServer::Initialize(ServerLoop& loop) {
    // Set first, so that the final clean-up undoes whatever the steps below got done.
    m_initialized = true;
    try {
        if (!loop.IsServerThread())
            throw CVintrellException("Unable to initialize the server away from the server thread",
                                     kSetupFailure);
        m_loop = &loop;
        // First, so that the set-up's own lines reach the watcher's on-screen log.
        FeedLogLines(m_logLines);
        InitializePaths();
        InitializeLogging(m_installDirectory);
        RaiseDescriptorLimit();
        // A new home gets the web administration's templates; its own files stay.
        InstallWebFiles(std::filesystem::path(m_installDirectory) / kWebDirectoryName);
        if (!m_remoteAdministration) m_remoteAdministration = std::make_shared<CSoapThread>(*this);
        CCommandQueue& queue = CCommandQueue::GetInstance();
        CRegistrySettings& settings = CRegistrySettings::GetInstance();
        settings.Load(m_registryKey);
        // Before the files are read (the users file, block list, certificates), and once the
        // settings name the certificate files: what a cut save left is never taken for a file.
        RemoveInterruptedSaves();
        if (!queue.Initialize(&loop, [](CComMsg& message) { ProcessMessage(message); }))
            throw CVintrellException("Unable to initialize the Command Queue", kSetupFailure);
        // Account services: their failure only leaves system-account logins unavailable.
        if (CExternalLib::InitializeAuthentication() != 0) {
            std::lock_guard lock(SettingsLock());
            std::string controller;
            if (settings.Get(NumberSetting::EnableNTAuthentication) != 0 &&
                CExternalLib::GetDomainControllerName(settings.GetAuthenticationDomain().c_str(),
                                                      controller))
                settings.SetDomainControllerName(
                    std::wstring(controller.begin(), controller.end()));
        }
        if (!WaitForListenerThreadStartup(kListenerStartupTimeout))
            throw CVintrellException("Listener thread initialization timed out", kSetupFailure);
        return 1;
    } catch (const CVintrellException& error) {
        LOG_ERROR(ServerLogger(), error.GetMessage());
        return 0;
    }
}

int CServer::WaitForListenerThreadStartup(std::chrono::milliseconds timeout) {
    std::shared_ptr<CListenerThread> listener = GetListenerThread();
    if (!listener) {
        CListenerServices services;
        services.interfaces = &CInterfaceList::GetInstance();
        services.commandQueue = &CCommandQueue::GetInstance();
        services.settings = &CRegistrySettings::GetInstance();
        services.isAllowed = [](const CIPAddress& address) {
            return CIPBlockList::GetInstance().IsAllowed(address) != 0;
        };
        services.nextConnectionId = [] { return GetNextConnectionId(); };
        listener = std::make_shared<CListenerThread>(std::move(services));
        if (!listener->Create(0)) {
            LOG_ERROR(ServerLogger(), "Unable to initialize Listener thread");
            return 0;
        }
        listener->Resume();
        {
            std::lock_guard lock(m_listenerMutex);
            m_listenerThread = listener;
        }
    }
    if (listener->WaitForStarted(timeout)) return 1;
    LOG_ERROR(ServerLogger(), "Listener thread initialization timed out");
    StopListenerThread();
    return 0;
}

std::shared_ptr<CListenerThread> CServer::GetListenerThread() const {
    std::lock_guard lock(m_listenerMutex);
    return m_listenerThread;
}

void CServer::StopListenerThread() {
    std::shared_ptr<CListenerThread> listener;
    {
        std::lock_guard lock(m_listenerMutex);
        listener.swap(m_listenerThread);
    }
    if (!listener) return;
    // A thread still running keeps its own reference to the object.
    if (!listener->Stop(kListenerStopTimeout))
        LOG_ERROR(ServerLogger(),
                  "Listener thread did not end in time - leaving it to end by itself");
}

void CServer::Uninitialize() {
    if (!m_initialized) return;
    m_initialized = false;
    StopRemoteAdministration(false);
    StopPassiveDnsWorker();
    if (m_loop) m_loop->CancelTimer();
    StopListenerThread();
    // Changes since the stop's save (a session that ended late) are written before the users
    // and the block list end below.
    m_usersWriter.Stop();
    m_blockListSave.Stop();
    FeedLogLines(false);
    if (m_loop) {
        // Messages still queued for the server are released unrun (accepted sockets closed),
        // and nothing is queued any more: the command queue they would reach goes next.
        m_loop->Shutdown();
        m_loop = nullptr;
    }
    CInterfaceList::DeleteInstance();
    CRegistrySettings::DeleteInstance();
    CProfiles::DeleteInstance();
    CIPBlockList::DeleteInstance();
    CFailedLoginTracker::DeleteInstance();
    CCommandQueue::DeleteInstance();
    ShutdownLogging();
}

int CServer::StartServer() {
    int started = 0;
    RunOnServerThread("StartServer", [&] { started = StartServerHere(); });
    return started;
}

int CServer::StartServerHere() {
    if (m_started.load()) return 1;
    CRegistrySettings& settings = CRegistrySettings::GetInstance();
    settings.Load(m_registryKey);
    StartTls(settings);
    StartRemoteAdministration(settings);
    {
        std::lock_guard lock(SettingsLock());
        // Stored unsigned; the tracker reads 0xFFFFFFFF as -1, no limit.
        CFailedLoginTracker::GetInstance().SetSettings(
            settings.Get(NumberSetting::AllowAutoBlocking) != 0,
            static_cast<int>(settings.Get(NumberSetting::FailedAttempLimit)),
            static_cast<int>(settings.Get(NumberSetting::TimeBeforeReset)),
            static_cast<int>(settings.Get(NumberSetting::BlockTime)));
        if (settings.Get(NumberSetting::UseOptimizedSendFile) != 0 &&
            CExternalLib::InitializeTransmitFile() == 0)
            LOG_ERROR(ServerLogger(), "Unable to initialize efficient transfers");
    }
    // The firewall exception is asked for only on one Windows system, which this never is.
    // Each start of the interfaces has an id of its own (1 and up, never overflowing).
    m_interfacesStartId = m_interfacesStartId % std::numeric_limits<int>::max() + 1;
    m_interfacesStarting = InitializeInterfaces(m_interfacesStartId) != 0;
    LoadProfileAndBlockList();
    // Loaded: from now on every change is written.
    m_usersWriter.Start();
    m_blockListSave.Start();
    CheckStatsFile();
    OpenStatsFile();
    // Armed whatever UseTimeout says: the housekeeping runs on it too (the idle check itself
    // heeds UseTimeout).
    BeginWaitableTimer();
    m_started = 1;
    LOG_SYSTEM(ServerLogger(), "FTP server started");
    Events().StateChanged(true);
    return 1;
}

bool CServer::StartTls(CRegistrySettings& settings) {
    std::string certificate, key, password;
    {
        std::lock_guard lock(SettingsLock());
        if (settings.Get(NumberSetting::AllowSSL) == 0) return true;
        certificate = settings.Get(TextSetting::ServerCertificate);
        key = settings.Get(TextSetting::ServerPrivateKey);
        password = settings.Get(TextSetting::ServerCertificatePassword);
    }
    const bool built =
        CBlockingSocket::InitializeSSL(certificate.c_str(), key.c_str(), password.c_str(), nullptr);
    if (built) {
        LOG_SYSTEM(ServerLogger(), "TLS/SSL support initialized");
    } else {
        LOG_ERROR(ServerLogger(), "Unable to initialize TLS/SSL");
        LOG_ERROR(ServerLogger(), "Secure connections will be unavailable");
    }
    OPENSSL_cleanse(password.data(), password.size());
    return built;
}

bool CServer::ReInitializeSSL() {
    bool built = false;
    const bool ran = RunOnServerThread("ReInitializeSSL", [&] {
        // Connections keep the context they hold until they end.
        CBlockingSocket::CleanupSSL();
        built = StartTls(CRegistrySettings::GetInstance());
    });
    return ran && built;
}

bool CServer::StartRemoteAdministration(CRegistrySettings& settings) {
    CRemoteAdministrationThread::Parameters parameters;
    std::string user;
    Sha1Digest digest{};
    bool secureAccess = false, webAccess = false;
    {
        std::lock_guard lock(SettingsLock());
        if (settings.Get(NumberSetting::AllowSOAPAccess) == 0) return true;
        user = settings.Get(TextSetting::SOAPUser);
        digest = settings.GetSOAPPassword();
        secureAccess = settings.Get(NumberSetting::UseSecureSOAPAccess) != 0;
        webAccess = settings.Get(NumberSetting::EnableWebAccess) != 0;
        parameters.port = settings.Get(NumberSetting::SOAPPort);
        parameters.certificateFile = settings.Get(TextSetting::ServerCertificate);
        parameters.keyFile = settings.Get(TextSetting::ServerPrivateKey);
        parameters.keyPassword = settings.Get(TextSetting::ServerCertificatePassword);
        parameters.dhFile = settings.Get(TextSetting::ServerDHFile);
    }
    bool started = true;
    if (!m_remoteAdministration) {
        LOG_WARN(ServerLogger(), "Remote administration is not available");
        started = false;
    } else if (!m_remoteAdministration->IsRunning()) {
        // Taken over only by a thread that starts now; a running one keeps what it has.
        SetWebDirectory((std::filesystem::path(m_installDirectory) / kWebDirectoryName).string());
        SetWebUser(user);
        SetPasswordDigest(digest);
        SetSecureAccess(secureAccess);
        SetWebAccess(webAccess);
        SetFailedLoginDelay(CUser::kFailedLoginDelay);
        started = m_remoteAdministration->Start(parameters);
        if (!started) LOG_ERROR(ServerLogger(), "Unable to start the remote administration thread");
    }
    OPENSSL_cleanse(parameters.keyPassword.data(), parameters.keyPassword.size());
    OPENSSL_cleanse(digest.data(), digest.size());
    return started;
}

void CServer::EndpointUnavailable(const std::string& reason) {
    if (m_loop) m_loop->Post([this, reason] { Events().RemoteAdministrationUnavailable(reason); });
}

void CServer::StopRemoteAdministration(bool requestedByRemoteAdministration) {
    if (!m_remoteAdministration || !m_remoteAdministration->IsRunning()) return;
    m_remoteAdministration->Stop();
    // The thread that asked for the stop waits for this very stop to finish: waiting for its
    // end here could only time out. It ends by itself once its reply is sent.
    if (requestedByRemoteAdministration) return;
    if (!m_remoteAdministration->WaitForExit(kRemoteAdministrationStopTimeout))
        LOG_ERROR(ServerLogger(),
                  "The remote administration thread did not end in time - "
                  "leaving it to end by itself");
}

void CServer::StopServer() {
    // Asked before handing over: on the server thread the caller is no longer known.
    const bool fromRemoteAdministration =
        m_remoteAdministration && m_remoteAdministration->IsCurrentThread();
    RunOnServerThread("StopServer", [&] { StopServerHere(fromRemoteAdministration); });
}

void CServer::StopServerHere(bool requestedByRemoteAdministration) {
    if (!m_started.load()) return;
    StopRemoteAdministration(requestedByRemoteAdministration);
    m_started = 0;
    m_interfacesStarting = false;
    if (m_loop) m_loop->CancelTimer();
    CloseStatsFile();
    if (!CRegistrySettings::GetInstance().Save(m_registryKey))
        LOG_ERROR(ServerLogger(), "Unable to save the settings");
    SaveProfileAndBlockList();
    CleanupInterfaces();
    CloseAllConnections();
    CleanupListenerThread();
    CExternalLib::CleanupTransmitFile();
    CBlockingSocket::CleanupSSL();
    LOG_SYSTEM(ServerLogger(), kServerStoppedText);
    Events().StateChanged(false);
}

void CServer::SaveAtAbruptEnd() {
    SaveProfileAndBlockList();
    if (m_started.load()) LOG_SYSTEM(ServerLogger(), kServerStoppedText);
}

std::string CServer::GetHostName() {
    std::lock_guard lock(m_hostNameMutex);
    return m_hostName;
}
