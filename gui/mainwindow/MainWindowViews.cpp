// What the main window shows while the server runs: the server's events (connections,
// transfers, log lines, statistics, interfaces, starts and stops, the timer's tick) in the
// rows of the lists, the status bar, the tray tip and the login popup.

#include <QLabel>
#include <QPixmap>
#include <QTimer>
#include <algorithm>
#include <ctime>
#include <mutex>
#include <vector>

#include "MainWindow.h"
#include "foundation/Messages.h"
#include "foundation/RegistrySettings.h"
#include "foundation/logging/LogContext.h"
#include "foundation/logging/LogSetup.h"
#include "foundation/logging/Logging.h"
#include "gui/framework/GuiResources.h"
#include "gui/host/InterfaceReportLog.h"
#include "gui/host/ServiceModule.h"
#include "gui/host/SystemInfo.h"
#include "gui/mainwindow/LoginNotifyWnd.h"
#include "gui/mainwindow/RateText.h"
#include "gui/mainwindow/TrayIcon.h"
#include "gui/mainwindow/models/ConnectionListCtrl.h"
#include "gui/mainwindow/models/LogListCtrl.h"
#include "gui/mainwindow/models/StatisticsListCtrl.h"
#include "gui/mainwindow/models/TransferListCtrl.h"
#include "gui/status/StatusDlg.h"
#include "platform/ServerLoop.h"
#include "server/core/Server.h"

namespace {

// Quiet timer ticks after which a transfer total is taken for stalled.
constexpr int kMaxQuietTicks = 4;

}  // namespace

bool CMainWindow::Initialize(ServerLoop& loop) {
    m_loop = &loop;
    m_server = &CServer::GetInstance();
    m_server->SetEvents(this, true);
    ApplyToolbarLook();
    if (!m_popup) {
        m_popup = new CLoginNotifyWnd();
        if (!m_popup->Create()) {
            delete m_popup;
            m_popup = nullptr;
        }
    }
    return true;
}

bool CMainWindow::StartServerAtLaunch() {
    if (!m_server->Initialize(*m_loop)) {
        m_module.LogEvent(110, CServiceModule::kEventError, "%s",
                          CServiceModule::kInitializeFailure);
        return false;
    }
    TrayAdd(kOnlineTrayIcon, tr("Online"));
    OnStartServer();
    return true;
}

uint32_t CMainWindow::LiveSetting(NumberSetting setting) const {
    std::lock_guard lock(SettingsLock());
    return CRegistrySettings::GetInstance().Get(setting);
}

// --- The server's state.

void CMainWindow::ShowServerState(bool online) {
    if (m_shownOnline == online) return;
    m_shownOnline = online;
    m_stateIcon->setPixmap(LoadIconResource(online ? kOnlineStatusIcon : kOfflineStatusIcon)
                               .pixmap(kStatusIconSize, kStatusIconSize));
    m_statusParts[2]->setText(online ? tr("Online") : tr("Offline"));
}

void CMainWindow::StateChanged(bool started) {
    // Whoever asked (this window or remote administration), the window shows it (the status
    // texts below).
    if (started) {
        RefreshServiceState();
    } else {
        m_statusPage->DisableInterfaceList();
        // The timer that would let the figures fall is stopped with the server.
        ResetTransferTotals();
    }
    UpdateStatusTexts();
}

void CMainWindow::RefreshServiceState() {
    // The listener reports every interface again as it starts it.
    m_statusPage->Reset(this);
    m_statusPage->EnableInterfaceList();
    const bool installed = m_module.IsInstalled();
    std::lock_guard lock(SettingsLock());
    CRegistrySettings::GetInstance().Set(NumberSetting::InstallAsService, installed ? 1 : 0);
}

void CMainWindow::UpdateStatusTexts() {
    const QString count = QString::number(ConnectionCount());
    m_statusParts[1]->setText(tr("Current Connections: %1").arg(count));
    // A service that listens nowhere (every port taken by another program) serves nobody.
    const bool online = m_server && m_server->IsListening();
    ShowServerState(online);
    const QString state = online ? tr("Online") : tr("Offline");
    const int icon =
        !online ? kOfflineTrayIcon : (ConnectionCount() < 1 ? kOnlineTrayIcon : kBusyTrayIcon);
    const QString upload = QString::fromStdString(
        FormatRate(m_server ? static_cast<int64_t>(m_server->GetUploadRate()) : 0));
    const QString download = QString::fromStdString(
        FormatRate(m_server ? static_cast<int64_t>(m_server->GetDownloadRate()) : 0));
    const QString tip = tr("Server %1\nConnections: %2\nU: %3  D: %4")
                            .arg(state, count, upload, download)
                            .left(kMaxStatusTipChars);
    // The tray is told only of a change: setting it costs the display server a round.
    if (icon != m_trayIcon || tip != m_trayTip) {
        if (TrayModify(icon, tip)) {
            m_trayIcon = icon;
            m_trayTip = tip;
        }
    }
    m_statusParts[3]->setText(tr("U: ") + upload);
    m_statusParts[4]->setText(tr("D: ") + download);
}

void CMainWindow::ScheduleDisplayTurn() {
    if (m_displayTurn->isActive()) return;
    // Once the loop has handled what is ready now, so one turn's events are shown together;
    // and at most once per kDisplayIntervalMs, so a stream of them costs one insertion, one
    // scroll and one set of texts per interval, not per turn.
    const qint64 sinceLast =
        m_sinceDisplayTurn.isValid() ? m_sinceDisplayTurn.elapsed() : qint64{kDisplayIntervalMs};
    m_displayTurn->start(static_cast<int>(std::max<qint64>(0, kDisplayIntervalMs - sinceLast)));
}

void CMainWindow::FinishDisplayTurn() {
    m_sinceDisplayTurn.restart();
    m_connectionList->Rows()->Commit();
    m_transferList->Rows()->Commit();
    if (!m_pendingLines.empty()) {
        std::vector<CLogListModel::Line> lines;
        lines.swap(m_pendingLines);
        if (LiveSetting(NumberSetting::LogToScreen) != 0)
            m_logList->AppendLines(std::move(lines), m_uiSettings.OnscreenLogLength);
    }
    if (m_statusTextsDue) {
        m_statusTextsDue = false;
        UpdateStatusTexts();
    }
    if (m_pendingNotice) {
        const QString text = *m_pendingNotice;
        m_pendingNotice.reset();
        if (m_popup) {
            m_popup->SetText(text);
            m_popup->Show();
        } else {
            // No tool window can be placed here: the tray tells it instead.
            m_tray->ShowMessage(QStringLiteral("Vintrell"), text, CLoginNotifyWnd::kShowMs);
        }
    }
}

bool CMainWindow::CheckStall(CXProgress& total, StallWatch& watch) {
    const uint64_t position = total.GetPosition();
    if (position != watch.lastPosition) {
        watch.lastPosition = position;
        watch.quietTicks = 0;
        return false;
    }
    if (++watch.quietTicks <= kMaxQuietTicks) return false;
    total.Reset(0, 0);
    total.SetPosition(0);
    watch.quietTicks = 0;
    return true;
}

void CMainWindow::ResetTransferTotals() {
    for (CXProgress* total : {&m_server->GetDownloadProgress(), &m_server->GetUploadProgress()}) {
        total->Reset(0, 0);
        total->SetPosition(0);
    }
    m_server->SetDownloadRate(0);
    m_server->SetUploadRate(0);
    m_downloadStall = {};
    m_uploadStall = {};
}

void CMainWindow::CheckForStalledTotals() {
    if (CheckStall(m_server->GetDownloadProgress(), m_downloadStall)) m_server->SetDownloadRate(0);
    if (CheckStall(m_server->GetUploadProgress(), m_uploadStall)) m_server->SetUploadRate(0);
}

// --- The feeds.

void CMainWindow::TimerTicked() {
    UpdateStatusTexts();
    CheckForStalledTotals();
}

void CMainWindow::InterfaceReported(const CInterfaceMsg& report) {
    // Whether the service listens anywhere may have changed.
    m_statusTextsDue = true;
    ScheduleDisplayTurn();
    switch (report.GetCode()) {
        case MsgCode::InterfaceDeleted: m_statusPage->OnInterfaceDeleted(report); return;
        case MsgCode::NewInterface: m_statusPage->OnNewInterface(report); return;
        default: break;
    }
    if (report.GetStatus() == CInterfaceMsg::kStartFailed)
        m_statusPage->SetInterfaceCheck(false, report.GetInterfaceId());
    else
        LogInterfaceReport(report);
}

void CMainWindow::InterfacesStarted(int /*listening*/, const std::string& /*failure*/) {
    m_statusTextsDue = true;
    ScheduleDisplayTurn();
}

void CMainWindow::HostNameFound() { DisplaySystemInformation(); }

void CMainWindow::StatisticChanged(int type, uint64_t value) {
    m_statisticsList->Rows()->SetValue(type, value);
}

// --- The rows.

void CMainWindow::LogLine(const CLogInfoMsg& line) {
    CLogListModel::Line row;
    row.time = line.GetTime();
    if (!line.GetText().empty()) {
        const auto seconds = static_cast<std::time_t>(line.GetTime());
        std::tm local{};
        row.hasTime = localtime_r(&seconds, &local) != nullptr;
        if (!row.hasTime)
            LOG_ERROR(ServerLogger(), "_localtime64_s failed due to an invalid argument.");
    }
    row.connectionId = line.GetConnectionId();
    row.text = QString::fromStdString(line.GetText());
    row.category = line.GetCategory();
    // Shown with the other lines of this turn (whether the screen log is on is asked then).
    m_pendingLines.push_back(std::move(row));
    ScheduleDisplayTurn();
}

int CMainWindow::ConnectionCount() const { return m_connectionList->GetItemCount(); }

void CMainWindow::ConnectionAdded(unsigned connectionId, int interfaceId,
                                  const CIPAddress& client) {
    m_connectionList->Rows()->AddConnection(connectionId, interfaceId, client,
                                            CConnectionListModel::LoggingInText(),
                                            std::time(nullptr));
    m_statusTextsDue = true;
    ScheduleDisplayTurn();
    CInterfaceMsg interface;
    if (m_server->GetInterface(interfaceId, interface))
        m_statusPage->ShowInterfaceProperties(interface);
    else
        LOG_ERROR(ServerLogger(), "Error inserting user: Unable to locate interface");
    ShowLoginNotice(tr("User Logging in from\n ") + QString::fromStdString(client.ToString()));
}

void CMainWindow::ConnectionRemoved(unsigned connectionId, int /*interfaceId*/) {
    int interfaceId = 0;
    if (!m_connectionList->Rows()->RemoveConnection(connectionId, &interfaceId)) return;
    {
        ScopedLogContext context(connectionId);
        LOG_CONNECT(ServerLogger(), "Connection terminated.");
    }
    m_statusTextsDue = true;
    ScheduleDisplayTurn();
    m_statusPage->OnConnectionRemoved(interfaceId);
}

void CMainWindow::CommandReceived(unsigned connectionId, const std::string& command) {
    m_connectionList->Rows()->SetLastCommand(connectionId, QString::fromStdString(command));
    ScheduleDisplayTurn();
}

void CMainWindow::CommandStatusChanged(unsigned connectionId, int status) {
    m_connectionList->Rows()->SetCommandStatus(connectionId, status);
    ScheduleDisplayTurn();
}

void CMainWindow::SecurityChanged(unsigned connectionId, bool secure) {
    m_connectionList->Rows()->SetSecure(connectionId, secure);
    ScheduleDisplayTurn();
}

void CMainWindow::UserNamed(unsigned connectionId, const std::string& name) {
    m_connectionList->Rows()->SetUserName(connectionId, QString::fromStdString(name));
    ScheduleDisplayTurn();
    ShowLoginNotice(tr("User '") + QString::fromStdString(name) + tr("'\n Attempting login..."));
}

void CMainWindow::LoginFinished(unsigned /*connectionId*/, const std::string& user, bool loggedIn) {
    ShowLoginNotice(tr("User '") + QString::fromStdString(user) +
                    (loggedIn ? tr("'\n Login successful") : tr("'\n Login failed")));
}

void CMainWindow::ShowLoginNotice(const QString& text) {
    if (LiveSetting(NumberSetting::DisplayLoginNotification) == 0) return;
    // The popup shows the last notice of this turn.
    m_pendingNotice = text;
    ScheduleDisplayTurn();
}

void CMainWindow::TransferStarted(unsigned connectionId, const TransferStart& transfer) {
    m_transferList->Rows()->StartTransfer(connectionId, transfer);
    ScheduleDisplayTurn();
}

void CMainWindow::TransferProgressed(unsigned connectionId, uint64_t positionBytes) {
    const auto step = m_transferList->Rows()->UpdateProgress(connectionId, positionBytes);
    // Progress still queued at a stop moves no total: the totals stay 0 until the next start.
    if (!step || !m_server->ServerStarted()) return;
    CXProgress& total =
        step->upload ? m_server->GetUploadProgress() : m_server->GetDownloadProgress();
    total.AddPosition(step->bytes);
    const uint64_t rate = static_cast<uint64_t>(std::max<int64_t>(total.GetRate(), 0));
    if (step->upload)
        m_server->SetUploadRate(rate);
    else
        m_server->SetDownloadRate(rate);
}

void CMainWindow::TransferEnded(unsigned connectionId) {
    m_transferList->Rows()->EndTransfer(connectionId);
    ScheduleDisplayTurn();
}

// --- System information.

void CMainWindow::DisplaySystemInformation() {
    CSystemInfo& system = CSystemInfo::GetInstance();
    CpuInfo cpu{};
    GetCpuInfo(&cpu);
    LOG_SYSTEM(ServerLogger(), "Vendor: " << cpu.vendor);
    LOG_SYSTEM(ServerLogger(), "CPU: " << cpu.name);
    LOG_SYSTEM(ServerLogger(), "Number of Processors: " << system.GetNumberOfProcessors());
    LOG_SYSTEM(ServerLogger(), "Operating System: " << system.GetDescription());
    if (!system.GetAdditionalInformation().empty())
        LOG_SYSTEM(ServerLogger(), "Additional Info: " << system.GetAdditionalInformation());
    ShowOnScreenLogSeparator();
    LOG_SYSTEM(ServerLogger(), CServiceModule::kDisplayName << " started");
    LOG_SYSTEM(ServerLogger(), "Local Host: " << m_server->GetHostName());
    ShowOnScreenLogSeparator();
    if (!m_module.IsInstalled()) return;
    if (m_module.IsServiceMode())
        LOG_SYSTEM(ServerLogger(), "Installed as a service - started from the SCM");
    else
        LOG_SYSTEM(ServerLogger(), "Installed as a service - not started from the SCM");
    ShowOnScreenLogSeparator();
}

// --- The tray.

void CMainWindow::OnTrayAppeared() {
    LOG_SYSTEM(ServerLogger(), "Detected taskbar restart. Reinstalling taskbar icon");
    if (!TrayAddAnew()) LOG_ERROR(ServerLogger(), "Error: Unable to install taskbar icon");
    UpdateStatusTexts();
}
