// What the main window shows while the server runs: the feeds of the views (messages, log
// lines, the timer's tick, the notices of starts and stops), the rows of the lists, the status
// bar, the tray tip and the login popup.

#include <QLabel>
#include <QPixmap>
#include <ctime>
#include <mutex>

#include "MainWindow.h"
#include "foundation/CommandQueue.h"
#include "foundation/Messages.h"
#include "foundation/RegistrySettings.h"
#include "foundation/logging/LogContext.h"
#include "foundation/logging/LogSetup.h"
#include "foundation/logging/Logging.h"
#include "gui/framework/GuiResources.h"
#include "gui/host/HeadlessHost.h"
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

constexpr int kStatusIconSize = 16;
// Quiet timer ticks after which a transfer total is taken for stalled.
constexpr int kMaxQuietTicks = 4;

QString FromUtf8(const std::string& text) { return QString::fromStdString(text); }

// ctime's text of now without its newline.
QString LoginTimeNow() {
    const std::time_t now = std::time(nullptr);
    char text[32] = {};
    if (!ctime_r(&now, text)) return QString();
    QString time = QString::fromLatin1(text);
    return time.trimmed();
}

}  // namespace

bool CMainWindow::Initialize(ServerLoop& loop) {
    m_loop = &loop;
    m_server = &CServer::GetInstance();
    // One queue for log lines and messages, so they show in the order they happened.
    SetLogSink([alive = std::weak_ptr(m_alive),
                loopPointer = m_loop](std::unique_ptr<CLogInfoMsg> message) {
        std::shared_ptr<const CLogInfoMsg> line(std::move(message));
        loopPointer->Post([alive, line] {
            if (auto window = alive.lock()) (*window)->OnLogLine(*line);
        });
    });
    CCommandQueue::GetInstance().SetGuiTarget(
        [this](const CComMsg& message) { OnComMessage(message); });
    m_server->SetMessageSink([this](const CComMsg& message) { OnComMessage(message); });
    m_server->SetStateNotice([this](bool started) { OnServerStateChanged(started); });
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
    m_stateIcon->setPixmap(LoadIconResource(online ? kOnlineStatusIcon : kOfflineStatusIcon)
                               .pixmap(kStatusIconSize, kStatusIconSize));
    m_statusParts[2]->setText(online ? tr("Online") : tr("Offline"));
}

void CMainWindow::OnServerStateChanged(bool started) {
    // Whoever asked (this window or remote administration), the window shows it.
    ShowServerState(started);
    if (started)
        RefreshServiceState();
    else
        m_statusPage->DisableInterfaceList();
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
    const bool started = m_server && m_server->ServerStarted();
    const QString state = started ? tr("Online") : tr("Offline");
    const int icon =
        !started ? kOfflineTrayIcon : (ConnectionCount() < 1 ? kOnlineTrayIcon : kBusyTrayIcon);
    const QString upload =
        FromUtf8(FormatRate(m_server ? static_cast<int64_t>(m_server->GetUploadRate()) : 0));
    const QString download =
        FromUtf8(FormatRate(m_server ? static_cast<int64_t>(m_server->GetDownloadRate()) : 0));
    TrayModify(icon, tr("Server %1\nConnections: %2\nU: %3  D: %4")
                         .arg(state, count, upload, download)
                         .left(kMaxStatusTipChars));
    m_statusParts[3]->setText(tr("U: ") + upload);
    m_statusParts[4]->setText(tr("D: ") + download);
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

void CMainWindow::CheckForStalledTotals() {
    if (CheckStall(m_server->GetDownloadProgress(), m_downloadStall)) m_server->SetDownloadRate(0);
    if (CheckStall(m_server->GetUploadProgress(), m_uploadStall)) m_server->SetUploadRate(0);
}

// --- The feeds.

void CMainWindow::OnLogLine(const CLogInfoMsg& line) {
    InsertCommand(line.GetConnectionId(), line.GetTime(), line.GetText(), line.GetCategory());
}

void CMainWindow::OnComMessage(const CComMsg& message) {
    const unsigned id = static_cast<unsigned>(message.GetConnectionId());
    switch (message.GetCode()) {
        case MsgCode::LastCommand:
            if (auto* last = dynamic_cast<const CLastCommandMsg*>(&message)) {
                m_connectionList->SetLastCommand(id, FromUtf8(last->GetCommand()));
                m_connectionList->SetCommandStatus(id, 0);
            }
            break;
        case MsgCode::InsertUser:
            if (auto* insert = dynamic_cast<const CInsertUserMsg*>(&message)) InsertUser(*insert);
            break;
        case MsgCode::RemoveUser: RemoveUser(id); break;
        case MsgCode::ModifyUserName:
            if (auto* name = dynamic_cast<const CModifyUserNameMsg*>(&message))
                ModifyUserName(id, name->GetUserName());
            break;
        case MsgCode::ConnectionChange:
            if (auto* change = dynamic_cast<const CConnectionChangeMsg*>(&message))
                m_connectionList->SetSecureIcon(id, change->IsSecure());
            break;
        case MsgCode::CommandUpdate:
            if (auto* update = dynamic_cast<const CCommandUpdateMsg*>(&message))
                m_connectionList->SetCommandStatus(id, update->GetStatus());
            break;
        case MsgCode::LoginStatus:
            if (auto* login = dynamic_cast<const CLoginStatusMsg*>(&message))
                ShowLoginStatus(*login);
            break;
        case MsgCode::UpdateProgress:
            if (auto* progress = dynamic_cast<const CUpdateProgressMsg*>(&message))
                UpdateTransferProgress(id, progress->GetPosition());
            break;
        case MsgCode::ModifyStat:
            if (auto* stat = dynamic_cast<const CModifyStatMsg*>(&message))
                ModifyStat(stat->GetStatType());
            break;
        case MsgCode::NewHostname: DisplaySystemInformation(); break;
        case MsgCode::Interface:
        case MsgCode::InterfaceDeleted:
        case MsgCode::NewInterface:
            if (auto* interface = dynamic_cast<const CInterfaceMsg*>(&message))
                OnInterfaceMessage(*interface);
            break;
        case MsgCode::NewTransfer:
            if (auto* transfer = dynamic_cast<const CNewTransferMsg*>(&message))
                m_transferList->NewTransfer(id, FromUtf8(transfer->GetUserName()),
                                            transfer->GetDirection() == CNewTransferMsg::kUpload,
                                            FromUtf8(transfer->GetFileName()),
                                            transfer->GetStartOffset(), transfer->GetTotalSize(),
                                            transfer->IsSecure());
            break;
        case MsgCode::EndTransfer: m_transferList->RemoveTransfer(id); break;
        case MsgCode::Timer:
            UpdateStatusTexts();
            CheckForStalledTotals();
            break;
        default: break;
    }
}

void CMainWindow::OnInterfaceMessage(const CInterfaceMsg& message) {
    switch (message.GetCode()) {
        case MsgCode::InterfaceDeleted: m_statusPage->OnInterfaceDeleted(message); return;
        case MsgCode::NewInterface: m_statusPage->OnNewInterface(message); return;
        default: break;
    }
    if (message.GetStatus() == CInterfaceMsg::kStartFailed)
        m_statusPage->SetInterfaceCheck(false, message.GetInterfaceId());
    else
        LogInterfaceReport(message);
}

// --- The rows.

void CMainWindow::InsertCommand(int connectionId, int64_t time, const std::string& text,
                                int category) {
    QString timeText;
    if (!text.empty()) {
        const std::time_t seconds = static_cast<std::time_t>(time);
        std::tm local{};
        char formatted[64] = {};
        if (localtime_r(&seconds, &local))
            std::strftime(formatted, sizeof formatted, "%b %d %H:%M:%S", &local);
        else
            LOG_ERROR(ServerLogger(), "_localtime64_s failed due to an invalid argument.");
        timeText = QString::fromLatin1(formatted);
    }
    const QString idText = connectionId == -1 ? QString() : QString::number(unsigned(connectionId));
    if (LiveSetting(NumberSetting::LogToScreen) == 0) return;
    m_logList->AppendLine(timeText, idText, FromUtf8(text), category,
                          m_uiSettings.OnscreenLogLength);
}

int CMainWindow::ConnectionCount() const { return m_connectionList->GetItemCount(); }

void CMainWindow::InsertUser(const CInsertUserMsg& message) {
    const unsigned id = static_cast<unsigned>(message.GetConnectionId());
    // A connection the server refused (stopping, or its interface gone) gets no row: no end
    // of it would ever take the row away.
    std::list<CConnectionInfo> connections;
    m_server->GetConnectedUserList(connections);
    if (std::none_of(connections.begin(), connections.end(),
                     [id](const CConnectionInfo& info) { return info.connectionId == id; }))
        return;
    const QString address = FromUtf8(message.GetClientAddress().ToString());
    m_connectionList->InsertUser(id, static_cast<unsigned>(message.GetInterfaceId()),
                                 LoginTimeNow(), tr("Logging In..."), address);
    UpdateStatusTexts();
    CInterfaceMsg interface;
    if (m_server->GetInterface(message.GetInterfaceId(), interface)) {
        m_statusPage->ShowInterfaceProperties(interface);
        ModifyStat(CServer::kTotalConnections);
        ModifyStat(CServer::kCurrentConnections);
    } else {
        LOG_ERROR(ServerLogger(), "Error inserting user: Unable to locate interface");
    }
    ShowLoginNotice(tr("User Logging in from\n ") + address);
}

void CMainWindow::RemoveUser(unsigned connectionId) {
    int interfaceId = 0;
    if (!m_connectionList->RemoveUser(connectionId, interfaceId)) return;
    {
        ScopedLogContext context(connectionId);
        LOG_CONNECT(ServerLogger(), "Connection terminated.");
    }
    UpdateStatusTexts();
    m_statusPage->OnConnectionRemoved(interfaceId);
    ModifyStat(CServer::kCurrentConnections);
}

void CMainWindow::ModifyUserName(unsigned connectionId, const std::string& name) {
    m_connectionList->ModifyUserName(connectionId, FromUtf8(name));
    ShowLoginNotice(tr("User '") + FromUtf8(name) + tr("'\n Attempting login..."));
}

void CMainWindow::ShowLoginStatus(const CLoginStatusMsg& message) {
    ShowLoginNotice(tr("User '") + FromUtf8(message.GetUserName()) +
                    (message.GetLoggedIn() ? tr("'\n Login successful") : tr("'\n Login failed")));
}

void CMainWindow::ShowLoginNotice(const QString& text) {
    if (LiveSetting(NumberSetting::DisplayLoginNotification) == 0) return;
    if (m_popup) {
        m_popup->SetText(text);
        m_popup->Show();
    } else {
        // No tool window can be placed here: the tray tells it instead.
        m_tray->ShowMessage(QStringLiteral("Vintrell"), text, CLoginNotifyWnd::kShowMs);
    }
}

void CMainWindow::ModifyStat(int type) {
    m_statisticsList->SetValue(type, m_server->GetStatistic(type));
}

void CMainWindow::UpdateTransferProgress(unsigned connectionId, uint64_t position) {
    const auto step = m_transferList->UpdateProgress(connectionId, position);
    if (!step) return;
    CXProgress& total =
        step->upload ? m_server->GetUploadProgress() : m_server->GetDownloadProgress();
    total.AddPosition(step->bytes);
    const uint64_t rate = static_cast<uint64_t>(std::max<int64_t>(total.GetRate(), 0));
    if (step->upload)
        m_server->SetUploadRate(rate);
    else
        m_server->SetDownloadRate(rate);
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
    LOG_SYSTEM(ServerLogger(), "");
    LOG_SYSTEM(ServerLogger(), CServiceModule::kDisplayName << " started");
    LOG_SYSTEM(ServerLogger(), "Local Host: " << m_server->GetHostName());
    LOG_SYSTEM(ServerLogger(), "");
    if (!m_module.IsInstalled()) return;
    if (m_module.IsServiceMode())
        LOG_SYSTEM(ServerLogger(), "Installed as a service - started from the SCM");
    else
        LOG_SYSTEM(ServerLogger(), "Installed as a service - not started from the SCM");
    LOG_SYSTEM(ServerLogger(), "");
}

// --- The tray.

void CMainWindow::OnTrayAppeared() {
    LOG_SYSTEM(ServerLogger(), "Detected taskbar restart. Reinstalling taskbar icon");
    if (!TrayAddAnew()) LOG_ERROR(ServerLogger(), "Error: Unable to install taskbar icon");
    UpdateStatusTexts();
}
