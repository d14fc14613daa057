/*
 * Runs the listener thread and carries out the interface requests that other threads queue for it.
 * Create makes a RunState (the dispatcher that holds queued tasks, and a stop token) that every
 * later call reaches through GetRunState under m_mutex. Run binds the socket layer to that
 * dispatcher, probes the WAN address, signals WaitForStarted, and then serves socket events and
 * queued tasks until the stop token is set. QueueMessage checks a message's class, then posts a
 * task that calls Dispatch. Dispatch routes each request to a handler that edits records under the
 * registry lock and posts reports to the command queue outside that lock.
 */
#include "server/interfaces/ListenerThread.h"

#include <sys/socket.h>

#include <exception>
#include <future>
#include <system_error>
#include <vector>

#include "foundation/CommandQueue.h"
#include "foundation/Settings.h"
#include "foundation/logging/LogContext.h"
#include "foundation/logging/LogSetup.h"
#include "foundation/logging/Logging.h"
#include "foundation/net/ListenFailure.h"
#include "foundation/net/WANAddressProbe.h"
#include "foundation/net/WinsockBase.h"
#include "platform/StopToken.h"
#include "platform/ThreadName.h"
#include "server/interfaces/InterfaceValues.h"
#include "server/interfaces/Interfaces.h"

namespace {

// Every event a listening socket may see, address changes included (only logged).
constexpr long kListenerEvents = CWinsockBase::kRead | CWinsockBase::kWrite | CWinsockBase::kOob |
                                 CWinsockBase::kAccept | CWinsockBase::kConnect |
                                 CWinsockBase::kClose | CWinsockBase::kAddressListChange;

// True when message's class is the one its code stands for, so that Dispatch may rely on it.
bool IsListenerRequest(const CComMsg& message) {
    // Only these four codes are taken; QueueMessage refuses a message whose code and class
    // disagree, so the static_casts in Dispatch never see a mismatched object.
    switch (message.GetCode()) {
        case MsgCode::NewWANAddress:
            return dynamic_cast<const CNewWANAddressMsg*>(&message) != nullptr;
        case MsgCode::AddInterface:
            return dynamic_cast<const CAddInterfaceMsg*>(&message) != nullptr;
        case MsgCode::RemoveInterface:
            return dynamic_cast<const CRemoveInterfaceMsg*>(&message) != nullptr;
        case MsgCode::ListenerThread:
            return dynamic_cast<const CListenerThreadMsg*>(&message) != nullptr;
        default: return false;
    }
}

// The copy is a snapshot of the record's values at one moment, so a report is not affected by
// later edits to the record. UpdateInterface takes this snapshot while it holds the registry lock.
CInterfaceMsg CopyOf(const CInterfaceRecord& record) {
    CInterfaceMsg copy;
    CopyInterfaceRecordToMsg(copy, record);
    return copy;
}

// The PASV address an interface in message's passive mode gets.
CIPAddress PASVAddressFor(const CInterfaceMsg& message) {
    // The detected address wins only in automatic passive mode, and only once detection has set
    // one; in any other mode, or before detection, the message's own PASV address is kept.
    CIPAddress detected = GetDetectedWANAddress();
    if (message.GetPassiveMode() == CInterfaceMsg::kPassiveAuto && detected.IsSet())
        return detected;
    return message.GetPASVAddress();
}

// Why an interface cannot listen.
std::string ListenFailureText(const std::string& address, unsigned port, const SysError& error) {
    return "Unable to listen on " + address + " port " + std::to_string(port) + ": " +
           ListenFailureCause(error);
}

}  // namespace

// What one run of the thread uses: its request queue and its stop event.
struct CListenerThread::RunState {
    // Shared so that a caller of QueueMessage keeps the dispatcher alive while it posts, even if
    // Create later replaces m_runState.
    std::shared_ptr<CWinsockDispatcher> dispatcher = std::make_shared<CWinsockDispatcher>();
    StopToken stop;
};

CListenerThread::CListenerThread(CListenerServices services) : m_services(std::move(services)) {}

CListenerThread::~CListenerThread() = default;

bool CListenerThread::Create(int priority) {
    std::shared_ptr<RunState> state;
    try {
        // The RunState is built before the thread, so if building it throws, no thread is started.
        state = std::make_shared<RunState>();
    } catch (const std::system_error& e) {
        LOG_ERROR(ServerLogger(), "Unable to make the listener thread's queue: " << e.what());
        return false;
    }
    // Refused while an earlier thread still runs: that one keeps its queue and stop event.
    if (!CThreadBase::Create(priority)) return false;
    // The new thread waits at its start gate until Resume, so it sees these.
    std::lock_guard lock(m_mutex);
    m_runState = std::move(state);
    // The flags are reset so that WaitForStarted on this run cannot see the previous run's started
    // or finished state.
    m_started = m_finished = false;
    return true;
}

std::shared_ptr<CListenerThread::RunState> CListenerThread::GetRunState() const {
    std::lock_guard lock(m_mutex);
    // A strong reference is returned, so the caller may use the state after the lock is released.
    return m_runState;
}

void CListenerThread::MarkStarted() {
    std::lock_guard lock(m_mutex);
    m_started = true;
    m_changed.notify_all();
}

void CListenerThread::MarkFinished() {
    std::lock_guard lock(m_mutex);
    m_finished = true;
    m_changed.notify_all();
}

bool CListenerThread::WaitForStarted(std::chrono::milliseconds timeout) {
    std::unique_lock lock(m_mutex);
    // m_finished also wakes the waiter, so a thread that ends without starting returns false at
    // once instead of at the timeout.
    m_changed.wait_for(lock, timeout, [&] { return m_started || m_finished; });
    return m_started;
}

bool CListenerThread::Stop(std::chrono::milliseconds timeout) {
    // Setting the stop token ends ProcessNetworkEvents and cuts short the WAN probe, which waits
    // on the same token. Before any Create there is no state, so only Discard and the wait are
    // done.
    if (std::shared_ptr<RunState> state = GetRunState()) state->stop.Set();
    Discard();  // a thread never resumed ends without running
    return WaitForExit(timeout);
}

bool CListenerThread::QueueMessage(std::unique_ptr<CComMsg> message) {
    // On every false return the unique_ptr goes out of scope, so the refused message is destroyed
    // here.
    if (!message || !IsListenerRequest(*message)) return false;
    std::shared_ptr<RunState> state = GetRunState();
    if (!state) return false;
    std::shared_ptr<CComMsg> request = std::move(message);
    // The task runs only inside this thread's wait, while the object lives.
    return state->dispatcher->Post([this, request] { Dispatch(*request); });
}

bool CListenerThread::WaitForQueuedRequests(std::chrono::milliseconds timeout) {
    std::shared_ptr<RunState> state = GetRunState();
    if (!state) return false;
    // Requests run in the order queued: this one runs after all those before it.
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> ran = done->get_future();
    if (!state->dispatcher->Post([done] { done->set_value(); })) return false;
    return ran.wait_for(timeout) == std::future_status::ready;
}

bool CListenerThread::QueueCommand(int command, int argument) {
    return QueueMessage(std::make_unique<CListenerThreadMsg>(command, argument, this));
}

int CListenerThread::Run() {
    SetThreadName("Listener Thread");
    const ScopedLogContext context("Server");
    std::shared_ptr<RunState> state = GetRunState();
    // On failure the exit code is -1 and MarkFinished still runs, so WaitForStarted wakes and
    // returns false.
    if (!CWinsockBase::InitializeThread(state->dispatcher)) {
        LOG_ERROR(ServerLogger(), "Unexpected error: Exiting Listener Thread");
        m_exitCode = -1;
    } else {
        // The probe runs before MarkStarted, so WaitForStarted also waits for the probe. Its
        // NewWANAddress request is the first task the wait runs.
        DetectWANAddress(state->stop);
        MarkStarted();
        // A true result means the stop token ended the wait, and the records are kept. On an
        // error, ShutdownAllInterfaces saves each record's values, reports it and deletes it
        // instead.
        if (CWinsockBase::ProcessNetworkEvents(state->stop, 0, Deadline::Never())) {
            // The sockets belong to this thread: they cannot outlive its wait.
            CloseListeners();
        } else {
            LOG_ERROR(ServerLogger(), "Unexpected error: Exiting Listener Thread");
            m_exitCode = -1;
            ShutdownAllInterfaces();
        }
        // This runs after the listening sockets are closed on both paths.
        CWinsockBase::CleanupThread();
    }
    MarkFinished();
    return CThreadBase::Run();
}

void CListenerThread::DetectWANAddress(const StopToken& stop) {
    WANProbeOptions html, xml;
    {
        std::lock_guard lock(SettingsLock());
        // An AutoDetectWAN of 0 skips the probe. Otherwise the two service hosts are copied while
        // the lock is held, so the slow network probe runs without holding SettingsLock.
        if (m_services.settings->Get(NumberSetting::AutoDetectWAN) == 0) return;
        html.serviceHost = m_services.settings->Get(TextSetting::WANHtmlServiceHost);
        xml.serviceHost = m_services.settings->Get(TextSetting::WANXmlServiceHost);
    }
    html.stop = xml.stop = &stop;
    LOG_SYSTEM(ServerLogger(), "Attempting to detect WAN IP...");
    CIPAddress found;
    // The XML service is asked only when the HTML service yields nothing. Both probes stop early
    // once Stop sets the token.
    if (!GetWANAddressFromHtmlService(found, html) && !GetWANAddressFromXmlService(found, xml)) {
        LOG_SYSTEM(ServerLogger(), "Unable to detect WAN address. Please try again later.");
        return;
    }
    SetDetectedWANAddress(found);
    LOG_SYSTEM(ServerLogger(), "WAN IP detected as " << found.ToString());
    ShowOnScreenLogSeparator();
    // Runs first in the thread's wait: interfaces in automatic mode take the address.
    QueueMessage(std::make_unique<CNewWANAddressMsg>(found.ToString()));
}

void CListenerThread::CloseListeners() {
    // Listening sockets are closed and interfaces marked inactive without status reports; the
    // records themselves remain in the registry.
    auto lock = m_services.interfaces->Lock();
    for (const auto& record : m_services.interfaces->Records()) {
        record->ShutdownListener();
        record->m_interfaceActive = 0;
    }
}

void CListenerThread::Dispatch(CComMsg& message) {
    // An exception from any handler is logged here, so the thread keeps running and later requests
    // still run.
    try {
        switch (message.GetCode()) {
            case MsgCode::NewWANAddress:
                UpdateInterfacesWithNewWANIP(static_cast<CNewWANAddressMsg&>(message));
                break;
            case MsgCode::AddInterface: AddInterface(static_cast<CInterfaceMsg&>(message)); break;
            case MsgCode::RemoveInterface:
                RemoveInterface(static_cast<CInterfaceMsg&>(message));
                break;
            case MsgCode::ListenerThread: {
                const auto& command = static_cast<CListenerThreadMsg&>(message);
                switch (command.GetCommand()) {
                    case CListenerThreadMsg::kStartInterface:
                        ProcessInitializeInterfaceMsg(command.GetArgument());
                        break;
                    case CListenerThreadMsg::kStartAll:
                        InitializeInterfaces(command.GetArgument());
                        break;
                    case CListenerThreadMsg::kShutdownInterface:
                        ProcessShutdownInterfaceMsg(command.GetArgument());
                        break;
                    case CListenerThreadMsg::kShutdownAll: ShutdownAllInterfaces(); break;
                    case CListenerThreadMsg::kDeleteAll: {
                        // Records deleted here close any listener they still have.
                        auto lock = m_services.interfaces->Lock();
                        m_services.interfaces->DeleteAll();
                        break;
                    }
                    default: break;
                }
                break;
            }
            default: break;
        }
    } catch (const std::exception& e) {
        LOG_ERROR(ServerLogger(), "Unexpected exception in listener request " << message.GetCode()
                                                                              << ": " << e.what());
    }
}

int CListenerThread::InitializeInterfaces(int startId) {
    // Cleared so that the report carries only the first failure of this run.
    m_listenFailure.clear();
    const int started = StartEveryInterface();
    int listening = 0;
    {
        auto lock = m_services.interfaces->Lock();
        // Counts the records that have a listener and are active. For example, with three
        // addresses where one port is already taken, listening is 2 and the report carries that
        // one failure text.
        for (const auto& record : m_services.interfaces->Records())
            if (record->GetListener() && record->m_interfaceActive) ++listening;
    }
    CInterfacesStartedMsg report(listening, m_listenFailure, startId);
    Report(report);
    return started;
}

int CListenerThread::StartEveryInterface() {
    char hostName[80];
    if (!GetLocalHostName(hostName, sizeof hostName)) {
        LOG_ERROR(ServerLogger(), "Error: Unable to determine interfaces");
        m_listenFailure = "Unable to determine the interfaces";
        return 0;
    }
    CNewHostnameMsg hostNameReport(hostName);
    // The host name is reported before any interface record is made.
    Report(hostNameReport);
    {
        // Normally empty already (the last stop shut every interface down).
        auto lock = m_services.interfaces->Lock();
        m_services.interfaces->DeleteAll();
    }
    std::vector<CIPAddress> addresses;
    if (!ResolveLocalHostAddresses(addresses)) {
        LOG_ERROR(ServerLogger(), "Error: Exception while searching for interfaces.");
        m_listenFailure = "Unable to find the host's addresses";
        return 0;
    }
    std::string userSpecified;
    LoadUserSpecifiedInterfaces(userSpecified);
    // The entries before a bad one still count.
    ParseUserSpecifiedInterfaces(addresses, userSpecified.c_str());

    // Id -1: every address gets a record of its own, also one listed twice.
    CAddInterfaceMsg message{CInterfaceMsg()};
    for (const CIPAddress& address : addresses) {
        message.SetAddress(address);
        LoadInterfaceValues(message, *m_services.settings);
        AddInterface(message);
    }
    return 1;
}

CInterfaceRecord* CListenerThread::FindLiveInterface(int id) const {
    CInterfaceRecord* record = nullptr;
    // A record that is pending deletion counts as absent, so requests that name a removed
    // interface find nothing.
    if (!m_services.interfaces->FindById(id, &record) || record->m_pendingDelete) return nullptr;
    return record;
}

void CListenerThread::CopyOptions(CInterfaceRecord& record, const CInterfaceMsg& message) {
    // AddInterface calls this before the record is in the registry, where no other thread can see
    // it; UpdateInterface calls it under the registry lock.
    record.m_interfaceActive = message.GetInterfaceActive();
    record.m_allowLogin = message.GetAllowLogin();
    record.m_connectionLimit = message.GetConnectionLimit();
    record.m_isUserSpecified = message.GetIsUserSpecified();
    record.m_listenPort = message.GetListenPort();
    record.m_passiveMode = message.GetPassiveMode();
    record.m_requiresSecureData = message.GetRequiresSecureData();
    record.m_requiresSecureControl = message.GetRequiresSecureControl();
    record.m_dontUseExternalIPForLocal = message.GetDontUseExternalIPForLocal();
    record.m_pasvAddress = PASVAddressFor(message);
    record.SetPassiveDNS(message.GetPassiveDNS().c_str());
}

int CListenerThread::AddInterface(const CInterfaceMsg& message) {
    // A live id turns an add into an update, so a repeated add does not duplicate the interface.
    if (CInterfaceRecord* record = FindLiveInterface(message.GetInterfaceId())) {
        UpdateInterface(*record, message);
        return 1;
    }
    // SECURITY: the address names a registry key and reaches replies: IPv4 only.
    if (!message.GetAddress().IsValid()) {
        LOG_ERROR(ServerLogger(), "Unable to add interface \"" << message.GetAddress().ToString()
                                                               << "\": not an IPv4 address");
        return 1;
    }
    auto record = std::make_unique<CInterfaceRecord>();
    record->SetAddress(message.GetAddress().ToString().c_str());
    CopyOptions(*record, message);
    // The id and active flag are read here because the unique_ptr is empty once the record is
    // moved into the registry.
    const int id = record->GetId();
    const bool active = record->m_interfaceActive != 0;
    CNewInterfaceMsg report(CopyOf(*record));
    {
        auto lock = m_services.interfaces->Lock();
        m_services.interfaces->Add(std::move(record));
    }
    // Posted after the lock is released, and before any start report, so a start's status report
    // comes after the new-interface report.
    Report(report);
    // The start comes after Add because ProcessInitializeInterfaceMsg looks the record up by id.
    if (active) ProcessInitializeInterfaceMsg(id);
    return 1;
}

void CListenerThread::UpdateInterface(CInterfaceRecord& record, const CInterfaceMsg& message) {
    // Captured before CopyOptions overwrites them. Inactive to active starts the listener; active
    // to inactive stops it; active on a port changed from, say, 21 to 2121 restarts it there;
    // anything else gets only the changed report.
    const bool wasActive = record.m_interfaceActive != 0;
    const unsigned int oldPort = record.m_listenPort;
    CInterfaceMsg values;
    {
        auto lock = m_services.interfaces->Lock();
        CopyOptions(record, message);
        values = CopyOf(record);
    }
    // Whoever shows the interface's values shows the new ones; before a start's report, so a
    // start that fails has the last word on the interface's box.
    CNewInterfaceMsg changed(values);
    Report(changed);
    const bool active = record.m_interfaceActive != 0;
    if (!wasActive && active) {
        ProcessInitializeInterfaceMsg(record.GetId());
    } else if (wasActive && !active) {
        // InterfaceActive is already clear: the listener closes without a status report.
        ProcessShutdownInterfaceMsg(record.GetId());
    } else if (active && record.m_listenPort != oldPort) {
        // A new port takes effect now: the listener moves to it, and the log says from where
        // (the start's report tells where to).
        const bool listened = record.IsListening();
        // listened is read first, so the log line appears only when a socket really stopped
        // listening.
        record.ShutdownListener();
        if (listened)
            LOG_SYSTEM(ServerLogger(), "Stopped listening on Port "
                                           << oldPort << " of local Interface " << record.GetId()
                                           << " located at " << record.m_address);
        ProcessInitializeInterfaceMsg(record.GetId());
    }
}

void CListenerThread::ProcessInitializeInterfaceMsg(int id) {
    CInterfaceRecord* record = FindLiveInterface(id);
    if (!record) {
        LOG_ERROR(ServerLogger(), "Error initializing interface: Unable to locate interface");
        return;
    }
    CInterfaceMsg report = CopyOf(*record);
    if (ListenOnInterface(*record)) {
        report.SetStatus(CInterfaceMsg::kListening);
    } else {
        report.SetStatus(CInterfaceMsg::kStartFailed);
        LOG_ERROR(ServerLogger(), "Unable to initialize interface " << record->m_address);
    }
    Report(report);
}

int CListenerThread::ListenOnInterface(CInterfaceRecord& record) {
    // Each step runs only if the one before it succeeded: bind to the record's address and port,
    // select every listener event, then listen with the largest backlog. The first step that fails
    // supplies the error. A failure in CreateListener returns 0 without setting any failure text.
    if (!record.CreateListener(m_services)) return 0;
    CListener& listener = *record.GetListener();
    Result<void> step = listener.CreateSocket(record.m_listenPort, record.m_address.c_str());
    if (step) step = listener.EventSelect(kListenerEvents);
    if (step) step = listener.Listen(SOMAXCONN);
    if (!step) {
        const std::string failure =
            ListenFailureText(record.m_address, record.m_listenPort, step.Error());
        LOG_ERROR(ServerLogger(), failure);
        // Only the run's first failure is kept for the CInterfacesStartedMsg report.
        if (m_listenFailure.empty()) m_listenFailure = failure;
        // Not left bound: the port stays free for another try.
        record.ShutdownListener();
        return 0;
    }
    auto lock = m_services.interfaces->Lock();
    // The flag is set under the lock, so the counting in InitializeInterfaces and any other reader
    // of the registry see it consistently.
    record.m_interfaceActive = 1;
    record.MarkListening();
    return 1;
}

void CListenerThread::ShutdownInterface(CInterfaceRecord& record) {
    record.ShutdownListener();
    // The listener is always closed, but only an interface that was active gets a kShutDown
    // report, so a repeated shutdown is silent.
    if (!record.m_interfaceActive) return;
    {
        auto lock = m_services.interfaces->Lock();
        record.m_interfaceActive = 0;
    }
    CInterfaceMsg report = CopyOf(record);
    report.SetStatus(CInterfaceMsg::kShutDown);
    Report(report);
}

void CListenerThread::ProcessShutdownInterfaceMsg(int id) {
    CInterfaceRecord* record = FindLiveInterface(id);
    if (!record) {
        LOG_ERROR(ServerLogger(), "Error shutting down interface: Unable to locate interface");
        return;
    }
    ShutdownInterface(*record);
}

void CListenerThread::RemoveInterface(const CInterfaceMsg& message) {
    CInterfaceRecord* record = FindLiveInterface(message.GetInterfaceId());
    if (!record) return;
    // The report and the address are taken before Remove; the record is not used after it.
    CInterfaceDeletedMsg deleted(CopyOf(*record));
    const CIPAddress address(record->m_address);
    ShutdownInterface(*record);
    {
        auto lock = m_services.interfaces->Lock();
        m_services.interfaces->Remove(record);
    }
    Report(deleted);
    // Coming back, the address starts from the defaults.
    DeleteInterfaceValues(address);
}

void CListenerThread::ShutdownAllInterfaces() {
    // The user's list is saved while every record is still in the registry.
    SaveUserSpecifiedInterfaces(*m_services.interfaces);
    const auto& records = m_services.interfaces->Records();
    // The loop always takes the front record, and Delete runs even when shutdown throws, so each
    // pass shrinks the registry until it is empty.
    while (!records.empty()) {
        CInterfaceRecord* record = records.front().get();
        // A removed record was reported and its values deleted when it was removed.
        const bool removed = record->m_pendingDelete != 0;
        CInterfaceDeletedMsg deleted(CopyOf(*record));
        try {
            // The values are saved so that LoadInterfaceValues restores them at the next start.
            if (!removed) SaveInterfaceValues(deleted);
            ShutdownInterface(*record);
        } catch (const std::exception& e) {
            LOG_ERROR(ServerLogger(),
                      "Unable to shut interface " << record->m_address << " down: " << e.what());
        }
        {
            auto lock = m_services.interfaces->Lock();
            m_services.interfaces->Delete(record);
        }
        if (!removed) Report(deleted);
    }
}

int CListenerThread::UpdateInterfacesWithNewWANIP(const CNewWANAddressMsg& message) {
    const CIPAddress address(message.GetAddress());
    // SECURITY: the address is announced in PASV replies: IPv4 only.
    if (!address.IsValid()) {
        LOG_ERROR(ServerLogger(),
                  "WAN address \"" << address.ToString() << "\" is not an IPv4 address; ignored");
        return 1;
    }
    // Only exactly 1 applies the address to all interfaces; any other value acts like 0.
    const bool applyToAll = message.GetApplyToAll() == 1;
    SetDetectedWANAddress(address);
    {
        auto lock = m_services.interfaces->Lock();
        for (const auto& record : m_services.interfaces->Records()) {
            // Without applyToAll, only records already in automatic mode change; with it, every
            // record switches to automatic mode and takes the address.
            if (!applyToAll && record->m_passiveMode != CInterfaceMsg::kPassiveAuto) continue;
            record->m_pasvAddress = address;
            record->m_passiveMode = CInterfaceMsg::kPassiveAuto;
        }
    }
    std::lock_guard lock(SettingsLock());
    CSettings& settings = *m_services.settings;
    // The default follows the same rule, so interfaces later loaded from the settings match the
    // records.
    if (applyToAll || settings.Get(NumberSetting::PassiveMode) == CInterfaceMsg::kPassiveAuto) {
        settings.Set(NumberSetting::PassiveMode, CInterfaceMsg::kPassiveAuto);
        settings.SetPASVAddress(address);
    }
    return 1;
}

void CListenerThread::Report(CComMsg& message) { m_services.commandQueue->Post(message); }
