#include "gui/host/HeadlessHost.h"

#include <cstdio>
#include <memory>
#include <string>

#include "foundation/Messages.h"
#include "foundation/RegistryKey.h"
#include "foundation/logging/Logging.h"
#include "gui/host/InterfaceReportLog.h"
#include "platform/ServerLoop.h"
#include "platform/StopSignals.h"
#include "server/core/Server.h"

namespace {

// What an administrator can do about a port that cannot be listened on, whatever the cause
// (the failure itself says it), naming the file this run reads: there may be several homes.
std::string NothingListensHint() {
    return "Set another port as ListenPort under the \\Default key of " +
           ProcessRegistry().GetRootFile(HKEY_LOCAL_MACHINE).string() + " and start again.";
}

// The headless run's watcher of the server: without a window the interface lines go to the
// log, and a server that listens nowhere serves no one and has no one to tell: it says why and
// ends the run with exit code 1 rather than run on unseen.
class CHeadlessEvents : public IServerEvents {
public:
    explicit CHeadlessEvents(ServerLoop& loop) : m_loop(loop) {}

    void InterfaceReported(const CInterfaceMsg& report) override { LogInterfaceReport(report); }

    void InterfacesStarted(int listening, const std::string& failure) override {
        // Nothing failed: every interface listens, or the host has none yet (they are looked
        // for again every 30 seconds).
        if (listening > 0 || failure.empty()) return;
        const std::string reason =
            "No interface is listening. " + failure + ". " + NothingListensHint();
        LOG_ERROR(ServerLogger(), reason);
        std::fprintf(stderr, "%s\n", reason.c_str());
        m_loop.Quit(1);
    }

    // Remote administration is not served, but FTP is: the run goes on, and whoever started
    // it learns why there is no remote administration.
    void RemoteAdministrationUnavailable(const std::string& reason) override {
        std::fprintf(stderr, "%s\n", reason.c_str());
    }

private:
    ServerLoop& m_loop;
};

}  // namespace

bool StartServerAtLaunch(ServerLoop& loop) {
    CServer& server = CServer::GetInstance();
    // Lives to the end of the process, past the server it watches.
    static std::unique_ptr<CHeadlessEvents> events;
    events = std::make_unique<CHeadlessEvents>(loop);
    server.SetEvents(events.get());
    if (!server.Initialize(loop)) return false;
    if (!server.StartServer()) LOG_ERROR(ServerLogger(), "Unable to start server.");
    return true;
}

int ServeUntilStopSignal(ServerLoop& loop, const StopSignals& stopSignals) {
    auto stopped = RunUntilStopSignal(loop, stopSignals);
    int exitCode = 1;
    if (!stopped) {
        LOG_ERROR(ServerLogger(), "Unable to wait for stop signals: " << stopped.Error().Describe()
                                                                      << "; stopping");
    } else if (stopped.Value().signal != 0) {
        LOG_SYSTEM(ServerLogger(), "Stop signal " << stopped.Value().signal << " received");
        exitCode = 0;
    } else {
        exitCode = stopped.Value().exitCode;
    }
    CServer::DeleteInstance();
    return exitCode;
}
