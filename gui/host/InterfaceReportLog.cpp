/*
 * Turns an interface report into log lines, shared by the window's run and the headless run. A
 * report with another code, or with a status other than listening or shut down, logs nothing.
 */
#include "gui/host/InterfaceReportLog.h"

#include "foundation/Messages.h"
#include "foundation/logging/LogSetup.h"
#include "foundation/logging/Logging.h"

void LogInterfaceReport(const CInterfaceMsg& report) {
    if (report.GetCode() != MsgCode::Interface) return;
    if (report.GetStatus() == CInterfaceMsg::kListening) {
        LOG_SYSTEM(ServerLogger(), "Local Interface " << report.GetInterfaceId() << " located at "
                                                      << report.GetAddress().ToString());
        LOG_SYSTEM(ServerLogger(), "Listening on Port " << report.GetListenPort());
        // Each report's lines end with the on-screen log's separator, which marks them off from
        // the next report's.
        ShowOnScreenLogSeparator();
    } else if (report.GetStatus() == CInterfaceMsg::kShutDown) {
        LOG_SYSTEM(ServerLogger(), "Shutting down local Interface "
                                       << report.GetInterfaceId() << " located at "
                                       << report.GetAddress().ToString());
        ShowOnScreenLogSeparator();
    }
}
