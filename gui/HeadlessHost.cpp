/*
 * Runs the server without a window. The stop signals are taken before any thread exists, the
 * server is initialised on a ServerLoop, and its interface reports are routed to the log. Once
 * started, it serves until SIGTERM or SIGINT, then the server singleton is deleted.
 */
#include "HeadlessHost.h"

#include <cstdio>
#include <exception>
#include <string_view>

#include "foundation/CommandQueue.h"
#include "foundation/Logging.h"
#include "foundation/Messages.h"
#include "platform/RegistryFile.h"
#include "platform/ServerLoop.h"
#include "platform/Socket.h"
#include "platform/StopSignals.h"
#include "server/Server.h"

namespace {

// Without a window, the interface lines the main window would log go to the log directly, so
// an administrator of a headless server still sees where it listens.
void LogInterfaceReport(const CComMsg& message) {
    const auto* report = dynamic_cast<const CInterfaceMsg*>(&message);
    // Only interface messages with the Interface code are logged; any other status logs nothing.
    if (!report || message.GetCode() != MsgCode::Interface) return;
    if (report->GetStatus() == CInterfaceMsg::kListening) {
        LOG_SYSTEM(ServerLogger(), "Local Interface " << report->GetInterfaceId() << " located at "
                                                       << report->GetAddress().ToString());
        LOG_SYSTEM(ServerLogger(), "Listening on Port " << report->GetListenPort());
        // An empty line separates each report in the log.
        LOG_SYSTEM(ServerLogger(), "");
    } else if (report->GetStatus() == CInterfaceMsg::kShutDown) {
        LOG_SYSTEM(ServerLogger(), "Shutting down local Interface "
                                       << report->GetInterfaceId() << " located at "
                                       << report->GetAddress().ToString());
        LOG_SYSTEM(ServerLogger(), "");
    }
}

}  // namespace

bool IsServiceSwitch(const char* argument) {
    // Null counts as empty. At least one character must follow the prefix: "/service" is true,
    // while "-" and "Service" are false.
    const std::string_view text = argument ? argument : "";
    return text.size() > 1 && (text[0] == '-' || text[0] == '/') &&
           EqualsIgnoringCase(text.substr(1), "Service");
}

int RunHeadless() {
    try {
        IgnoreSigPipe();
        // Before any thread exists, so that every thread leaves the stop signals to us.
        auto signals = StopSignals::Create();
        // Failing here ends with exit code 1 before the server is touched.
        if (!signals) {
            std::fprintf(stderr, "Unable to take the stop signals: %s\n",
                         signals.Error().Describe().c_str());
            return 1;
        }
        ServerLoop loop;
        CServer& server = CServer::GetInstance();
        if (!server.Initialize(loop)) {
            std::fprintf(stderr, "Unable to initialize FTP server. Service cannot start.\n");
            // The singleton is deleted on this path too, before returning 1.
            CServer::DeleteInstance();
            return 1;
        }
        // The target is set before StartServer, so the first listening reports reach the log.
        CCommandQueue::GetInstance().SetGuiTarget(LogInterfaceReport);
        server.StartServer();
        auto stopped = RunUntilStopSignal(loop, signals.Value());
        if (stopped)
            LOG_SYSTEM(ServerLogger(), "Stop signal " << stopped.Value() << " received");
        else
            LOG_ERROR(ServerLogger(), "Unable to wait for stop signals: "
                                          << stopped.Error().Describe() << "; stopping");
        CServer::DeleteInstance();
        // A failed wait for signals still stops the server but gives exit code 1.
        return stopped ? 0 : 1;
    } catch (const std::exception& error) {
        // Exceptions from setup or serving print a message and give exit code 1.
        std::fprintf(stderr, "Unable to run the FTP server: %s\n", error.what());
        return 1;
    }
}
