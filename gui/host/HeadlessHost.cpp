#include "gui/host/HeadlessHost.h"

#include <cstdio>
#include <string>

#include "foundation/CommandQueue.h"
#include "foundation/Messages.h"
#include "foundation/logging/Logging.h"
#include "platform/ServerLoop.h"
#include "platform/StopSignals.h"
#include "server/core/Server.h"

namespace {

// What an administrator can do about a port that cannot be listened on.
constexpr char kNothingListensHint[] =
    "Ports below 1024 (21 is the default) need root; another port is set as ListenPort under "
    "the \\Default key of registry.reg.";

}  // namespace

void LogInterfaceReport(const CComMsg& message) {
    const auto* report = dynamic_cast<const CInterfaceMsg*>(&message);
    if (!report || message.GetCode() != MsgCode::Interface) return;
    if (report->GetStatus() == CInterfaceMsg::kListening) {
        LOG_SYSTEM(ServerLogger(), "Local Interface " << report->GetInterfaceId() << " located at "
                                                      << report->GetAddress().ToString());
        LOG_SYSTEM(ServerLogger(), "Listening on Port " << report->GetListenPort());
        LOG_SYSTEM(ServerLogger(), "");
    } else if (report->GetStatus() == CInterfaceMsg::kShutDown) {
        LOG_SYSTEM(ServerLogger(), "Shutting down local Interface "
                                       << report->GetInterfaceId() << " located at "
                                       << report->GetAddress().ToString());
        LOG_SYSTEM(ServerLogger(), "");
    }
}

namespace {

// A server without a window that listens nowhere serves no one and has no one to tell: it
// says why and ends the run with exit code 1 rather than run on unseen.
void QuitWhenNothingListens(const CComMsg& message, ServerLoop& loop) {
    const auto* started = dynamic_cast<const CInterfacesStartedMsg*>(&message);
    // Nothing failed: every interface listens, or the host has none yet (they are looked for
    // again every 30 seconds).
    if (!started || started->GetListening() > 0 || started->GetFailure().empty()) return;
    const std::string reason =
        "No interface is listening. " + started->GetFailure() + ". " + kNothingListensHint;
    LOG_ERROR(ServerLogger(), reason);
    std::fprintf(stderr, "%s\n", reason.c_str());
    loop.Quit(1);
}

}  // namespace

bool StartServerAtLaunch(ServerLoop& loop) {
    CServer& server = CServer::GetInstance();
    if (!server.Initialize(loop)) return false;
    // Without a window the interface lines go to the log directly, so an administrator of a
    // headless server still sees where it listens.
    CCommandQueue::GetInstance().SetGuiTarget([&loop](const CComMsg& message) {
        LogInterfaceReport(message);
        QuitWhenNothingListens(message, loop);
    });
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
