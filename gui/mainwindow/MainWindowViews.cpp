// What the main window shows while the server runs: the server's events (connections,
// transfers, log lines, statistics, interfaces, starts and stops, the timer's tick) in the
// rows of the lists, the status bar, the tray tip and the login popup.

#include <QLabel>
#include <QPixmap>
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
#include "gui/framework/DisplayTurn.h"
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
    // The icon now; its balloon once the start has told whether the server listens (another
    // program may hold the port).
    m_startBalloonDue = TrayAddWithoutBalloon(kOnlineTrayIcon, tr("Online"));
    OnStartServer();
    // A start that failed at once reports nothing more.
    if (!m_server->ServerStarted()) ShowStartBalloonIfDue();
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
        m_transferTotals.Reset();
        // Stopped before the start at launch reported.
        ShowStartBalloonIfDue();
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
        FormatRate(static_cast<int64_t>(m_transferTotals.Rate(TransferDirection::Upload))));
    const QString download = QString::fromStdString(
        FormatRate(static_cast<int64_t>(m_transferTotals.Rate(TransferDirection::Download))));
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

void CMainWindow::ScheduleDisplayTurn() { m_displayTurn->Schedule(); }

void CMainWindow::ShowStatusTextsSoon() {
    m_statusTextsDue = true;
    ScheduleDisplayTurn();
}

bool CMainWindow::ShowPendingChanges() {
    if (m_linesShowing.empty()) {
        // The turn's first part; the lines that came in the interval are its.
        m_linesShowing.swap(m_pendingLines);
        m_connectionList->Rows()->Commit();
        m_transferList->Rows()->Commit();
        for (int type = 0; type < kStatisticCount; ++type) {
            std::optional<uint64_t>& value = m_pendingStatistics[static_cast<size_t>(type)];
            if (value) m_statisticsList->Rows()->SetValue(type, *value);
            value.reset();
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
    if (m_linesShowing.empty()) return false;
    const size_t count = std::min(m_linesShowing.size(), kLogLinesPerPart);
    if (LiveSetting(NumberSetting::LogToScreen) != 0) {
        std::vector<CLogListModel::Line> lines;
        lines.reserve(count);
        for (size_t line = 0; line < count; ++line)
            lines.push_back(ScreenLogLine(m_linesShowing[line]));
        m_logList->AppendLines(std::move(lines), m_uiSettings.OnscreenLogLength);
    }
    m_linesShowing.erase(m_linesShowing.begin(),
                         m_linesShowing.begin() + static_cast<std::ptrdiff_t>(count));
    return !m_linesShowing.empty();
}

// --- The feeds.

void CMainWindow::TimerTicked() {
    // A rate stops with its transfers: at the first tick that finds none of its direction.
    for (const auto direction : {TransferDirection::Download, TransferDirection::Upload})
        if (!m_transferList->Rows()->Runs(direction)) m_transferTotals.Idle(direction);
    m_transferTotals.CheckForStall();
    UpdateStatusTexts();
}

void CMainWindow::InterfaceReported(const CInterfaceMsg& report) {
    // Whether the service listens anywhere may have changed.
    ShowStatusTextsSoon();
    if (report.GetStatus() == CInterfaceMsg::kStartFailed)
        m_statusPage->SetInterfaceCheck(false, report.GetInterfaceId());
    else
        LogInterfaceReport(report);
}

void CMainWindow::InterfaceListed(const CInterfaceMsg& record) {
    ShowStatusTextsSoon();
    m_statusPage->OnNewInterface(record);
}

void CMainWindow::InterfaceUnlisted(const CInterfaceMsg& record) {
    ShowStatusTextsSoon();
    m_statusPage->OnInterfaceDeleted(record);
}

void CMainWindow::InterfacesStarted(int /*listening*/, const std::string& /*failure*/) {
    ShowStatusTextsSoon();
    ShowStartBalloonIfDue();
}

void CMainWindow::HostNameFound() { DisplaySystemInformation(); }

void CMainWindow::StatisticChanged(Statistic type, uint64_t value) {
    if (type < 0 || type >= kStatisticCount) return;
    m_pendingStatistics[static_cast<size_t>(type)] = value;
    ScheduleDisplayTurn();
}

// --- The rows.

void CMainWindow::LogLine(const CLogInfoMsg& line) {
    // Shown with the other lines of this turn (whether the screen log is on is asked then).
    m_pendingLines.push_back(line);
    // Older lines would leave the screen log in the same turn: they cost nothing more.
    const size_t most = static_cast<size_t>(
        std::max(std::max(m_uiSettings.OnscreenLogLength, 0) + 1, m_logList->GetItemCount()));
    while (m_pendingLines.size() > most) m_pendingLines.pop_front();
    ScheduleDisplayTurn();
}

CLogListModel::Line CMainWindow::ScreenLogLine(const CLogInfoMsg& line) {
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
    return row;
}

int CMainWindow::ConnectionCount() const { return m_connectionList->Rows()->LiveCount(); }

void CMainWindow::ConnectionAdded(unsigned connectionId, int interfaceId,
                                  const CIPAddress& client) {
    m_connectionList->Rows()->AddConnection(connectionId, interfaceId, client,
                                            CConnectionListModel::LoggingInText(),
                                            std::time(nullptr));
    ShowStatusTextsSoon();
    CInterfaceMsg interface;
    if (m_server->GetInterface(interfaceId, interface))
        m_statusPage->ShowInterfaceProperties(interface);
    else
        LOG_ERROR(ServerLogger(), "Error inserting user: Unable to locate interface");
    ShowLoginNotice(tr("User Logging in from\n ") + QString::fromStdString(client.ToString()));
}

void CMainWindow::ConnectionRemoved(unsigned connectionId, int interfaceId) {
    if (!m_connectionList->Rows()->RemoveConnection(connectionId)) return;
    {
        ScopedLogContext context(connectionId);
        LOG_CONNECT(ServerLogger(), "Connection terminated.");
    }
    ShowStatusTextsSoon();
    m_statusPage->OnConnectionRemoved(interfaceId);
}

void CMainWindow::CommandReceived(unsigned connectionId, const std::string& command) {
    m_connectionList->Rows()->SetLastCommand(connectionId, QString::fromStdString(command));
    ScheduleDisplayTurn();
}

void CMainWindow::CommandStatusChanged(unsigned connectionId, CommandStatus status) {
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
    if (!step) return;
    ScheduleDisplayTurn();
    // Progress still queued at a stop moves no total: the totals stay 0 until the next start.
    if (!m_server->ServerStarted()) return;
    const bool wasZero = m_transferTotals.Rate(step->direction) == 0;
    m_transferTotals.Count(step->direction, step->bytes);
    // A rate that a tick between two of a client's files put to 0 shows again at once.
    if (wasZero && m_transferTotals.Rate(step->direction) != 0) ShowStatusTextsSoon();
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
