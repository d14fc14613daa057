// The server's periodic timer: every tick ends idle connections; every 30 seconds the
// failed-login purge, the block-list expiry and the refresh of the interfaces from the host's
// addresses; every 5 minutes the re-resolution of passive addresses given as DNS names (on a
// worker thread); then the tick's event for the window. Everything here runs on the server thread
// and never waits.

#include <algorithm>
#include <exception>

#include "foundation/Messages.h"
#include "foundation/RegistrySettings.h"
#include "foundation/logging/LogContext.h"
#include "foundation/logging/Logging.h"
#include "foundation/net/WinsockBase.h"
#include "platform/Clock.h"
#include "platform/ServerLoop.h"
#include "server/blocking/FailedLoginTracker.h"
#include "server/blocking/IPBlockList.h"
#include "server/core/Server.h"
#include "server/interfaces/InterfaceValues.h"
#include "server/session/UIThread.h"

namespace {

constexpr std::chrono::milliseconds kPassiveDnsStopTimeout{10000};
constexpr int64_t kMsPerSecond = 1000;

// One step of a tick: a failure is logged and the tick goes on with the next step.
template <class Step>
void RunStep(const char* name, Step step) {
    try {
        step();
    } catch (const std::exception& error) {
        LOG_ERROR(ServerLogger(), "Timer task " << name << " failed: " << error.what());
    }
}

// True when the period has passed since *lastMs; the first call only starts the period.
bool PeriodHasPassed(std::optional<int64_t>& lastMs, int64_t nowMs,
                     std::chrono::milliseconds period) {
    if (!lastMs) {
        lastMs = nowMs;
        return false;
    }
    return nowMs - *lastMs > period.count();
}

}  // namespace

void CServer::BeginWaitableTimer() {
    if (!m_loop) {
        LOG_ERROR(ServerLogger(), "SetWaitableTimer failed");
        return;
    }
    m_loop->SetPeriodicTimer(kTimerInterval, [this] { OnTimerTick(); });
}

void CServer::OnTimerTick() {
    const int64_t nowMs = m_clock->MonotonicMs();
    CheckForIdle();
    RunStep("30-second tasks", [&] { DoThirtySecondTasks(nowMs); });
    RunStep("5-minute tasks", [&] { DoFiveMinuteTasks(nowMs); });
    RunStep("timer event", [&] { Events().TimerTicked(); });
}

void CServer::CheckForIdle() {
    uint32_t timeoutMs = 0;
    {
        CRegistrySettings& settings = CRegistrySettings::GetInstance();
        std::lock_guard lock(SettingsLock());
        if (settings.Get(NumberSetting::UseTimeout) == 0) return;
        timeoutMs = settings.Get(NumberSetting::Timeout);
    }
    // Whole seconds on both sides: 100.9 s of idleness is not more than a 100 s limit.
    const int64_t limitSeconds = timeoutMs / kMsPerSecond;
    const int64_t nowMs = m_clock->MonotonicMs();
    for (Connection& connection : m_connections) {
        RunStep("idle check", [&] {
            CUIThread& thread = *connection.thread;
            const int64_t idleMs = nowMs - thread.GetLastActivityMs();
            if (idleMs < 0 || idleMs / kMsPerSecond <= limitSeconds) return;
            if (thread.GetStopToken().IsSet()) return;  // asked already: logged once
            {
                ScopedLogContext context(thread.GetConnectionId());
                LOG_CONNECT(ServerLogger(), "Connection timed out. Shutting down connection...");
            }
            thread.RequestStop();
        });
    }
}

void CServer::DoThirtySecondTasks(int64_t nowMs) {
    if (!PeriodHasPassed(m_thirtySecondTasksMs, nowMs, kThirtySecondTasksInterval)) return;
    RunStep("failed-login purge", [] {
        CFailedLoginTracker& tracker = CFailedLoginTracker::GetInstance();
        if (!tracker.GetAllowAutoBlocking()) return;
        std::lock_guard lock(tracker.GetLock());
        tracker.PurgeExpired();
    });
    RunStep("block-list expiry", [] {
        CIPBlockList& blockList = CIPBlockList::GetInstance();
        std::lock_guard lock(blockList.GetLock());
        blockList.ExpireEntries();
    });
    RunStep("interface refresh", [this] { RefreshInterfaces(); });
    m_thirtySecondTasksMs = m_clock->MonotonicMs();
}

void CServer::DoFiveMinuteTasks(int64_t nowMs) {
    if (!PeriodHasPassed(m_fiveMinuteTasksMs, nowMs, kFiveMinuteTasksInterval)) return;
    ResolvePASVFromDNS();
    m_fiveMinuteTasksMs = m_clock->MonotonicMs();
}

void CServer::RefreshInterfaces() {
    std::vector<CIPAddress> host;
    if (!ResolveLocalHostAddresses(host)) return;
    std::vector<CInterfaceMsg> interfaces;
    GetInterfaceList(interfaces);
    // Interfaces added by hand stay whatever the host's addresses are.
    for (const CInterfaceMsg& interface : interfaces) {
        if (interface.GetIsUserSpecified() != 0 ||
            std::ranges::find(host, interface.GetAddress()) != host.end())
            continue;
        if (!RemoveInterface(CRemoveInterfaceMsg(interface)))
            LOG_ERROR(ServerLogger(),
                      "Unable to remove interface " << interface.GetAddress().ToString());
    }
    for (const CIPAddress& address : host) {
        if (FindInterfaceIndex(address, interfaces) != -1) continue;
        CAddInterfaceMsg added{CInterfaceMsg()};
        added.SetAddress(address);
        LoadInterfaceValues(added);
        if (!AddNewInterface(added))
            LOG_ERROR(ServerLogger(), "Unable to add interface " << address.ToString());
    }
}

void CServer::ResolvePASVFromDNS() {
    // A resolver may take its time; one round at a time, the next one 5 minutes on.
    if (!m_loop || (m_passiveDnsWorker && m_passiveDnsWorker->IsRunning())) return;
    std::vector<CInterfaceMsg> interfaces;
    GetInterfaceList(interfaces);
    std::vector<CPassiveDnsWorker::Request> requests;
    for (const CInterfaceMsg& interface : interfaces)
        if (interface.GetPassiveMode() == CInterfaceMsg::kPassiveDNS &&
            !interface.GetPassiveDNS().empty())
            requests.push_back({interface.GetInterfaceId(), interface.GetPassiveDNS()});
    if (requests.empty()) return;
    ServerLoop* loop = m_loop;
    // The answers come back as a task of the server loop. The worker is disconnected before
    // this object goes, and the loop drops what is still queued when it shuts down.
    auto worker = std::make_shared<CPassiveDnsWorker>(
        std::move(requests), m_hostResolver,
        [this, loop](std::vector<CPassiveDnsWorker::Answer> answers) {
            loop->Post([this, answers = std::move(answers)] { ApplyPassiveAddresses(answers); });
        });
    if (!worker->Create()) {
        LOG_ERROR(ServerLogger(), "Unable to start resolving the passive addresses");
        return;
    }
    worker->Resume();
    m_passiveDnsWorker = std::move(worker);
}

void CServer::ApplyPassiveAddresses(const std::vector<CPassiveDnsWorker::Answer>& answers) {
    if (!m_started.load()) return;
    std::vector<CInterfaceMsg> interfaces;
    GetInterfaceList(interfaces);
    for (const CPassiveDnsWorker::Answer& answer : answers) {
        CInterfaceMsg interface;
        // The interface may have gone or changed its mind while the name was resolved.
        if (answer.addresses.empty() ||
            !FindInterfaceById(static_cast<unsigned>(answer.interfaceId), interface, interfaces) ||
            interface.GetPassiveMode() != CInterfaceMsg::kPassiveDNS ||
            interface.GetPassiveDNS() != answer.passiveDNS)
            continue;
        // The last address resolved is the one in force; one update, and only for a change.
        const CIPAddress& address = answer.addresses.back();
        if (address == interface.GetPASVAddress()) continue;
        interface.SetPASVAddress(address);
        LOG_SYSTEM(ServerLogger(), "DNS reporting new WAN address("
                                       << address.ToString() << ") on interface "
                                       << interface.GetAddress().ToString());
        if (!AddNewInterface(CAddInterfaceMsg(interface)))
            LOG_ERROR(ServerLogger(),
                      "Unable to update interface " << interface.GetAddress().ToString());
    }
}

void CServer::StopPassiveDnsWorker() {
    std::shared_ptr<CPassiveDnsWorker> worker = std::move(m_passiveDnsWorker);
    if (!worker) return;
    worker->Disconnect();
    // A worker still waiting for its resolver ends by itself; it holds its own reference.
    if (!worker->WaitForExit(kPassiveDnsStopTimeout))
        LOG_WARN(ServerLogger(),
                 "Resolving the passive addresses did not end in time - "
                 "leaving it to end by itself");
}
