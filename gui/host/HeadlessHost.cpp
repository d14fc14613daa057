#include "gui/host/HeadlessHost.h"

#include "foundation/CommandQueue.h"
#include "foundation/Messages.h"
#include "foundation/logging/Logging.h"
#include "platform/ServerLoop.h"
#include "platform/StopSignals.h"
#include "server/core/Server.h"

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

bool StartServerAtLaunch(ServerLoop& loop) {
    CServer& server = CServer::GetInstance();
    if (!server.Initialize(loop)) return false;
    // Without a window the interface lines go to the log directly, so an administrator of a
    // headless server still sees where it listens.
    CCommandQueue::GetInstance().SetGuiTarget(LogInterfaceReport);
    if (!server.StartServer()) LOG_ERROR(ServerLogger(), "Unable to start server.");
    return true;
}

int ServeUntilStopSignal(ServerLoop& loop, const StopSignals& stopSignals) {
    auto stopped = RunUntilStopSignal(loop, stopSignals);
    if (stopped)
        LOG_SYSTEM(ServerLogger(), "Stop signal " << stopped.Value() << " received");
    else
        LOG_ERROR(ServerLogger(), "Unable to wait for stop signals: " << stopped.Error().Describe()
                                                                      << "; stopping");
    CServer::DeleteInstance();
    return stopped ? 0 : 1;
}
