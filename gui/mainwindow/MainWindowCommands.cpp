// The main window's commands: the server's start and stop, the log, the views, the users'
// backup, statistics, the configuration frames, help and the end of the run; and the
// application of the Server Manager's settings to the running server.

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QStatusBar>
#include <QTabWidget>
#include <QToolBar>
#include <ctime>
#include <exception>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>

#include "MainWindow.h"
#include "foundation/Messages.h"
#include "foundation/RegistrySettings.h"
#include "foundation/logging/Logging.h"
#include "gui/framework/AwaitResult.h"
#include "gui/framework/GuiServices.h"
#include "gui/host/ServiceModule.h"
#include "gui/mainwindow/AboutDlg.h"
#include "gui/mainwindow/StickyQuit.h"
#include "gui/mainwindow/models/ConnectionListCtrl.h"
#include "gui/mainwindow/models/LogListCtrl.h"
#include "gui/mainwindow/models/TransferListCtrl.h"
#include "gui/status/StatusDlg.h"
#include "platform/ServerLoop.h"
#include "server/core/Server.h"

namespace {

constexpr char kLogFolderName[] = "Log";
constexpr char kHelpFileName[] = "vintrell.chm";
constexpr char kBackupFileName[] = "user.backup.pro";
constexpr char kRestoreQuestion[] =
    "Restoring a previously saved users backup file will completely replace any\n\rusers in the "
    "current user manager. Are you sure you want to continue?";
constexpr int kMaxStatisticsBoxChars = 387;

// The wait cursor while a command works.
class WaitCursor {
public:
    WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QApplication::restoreOverrideCursor(); }
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;
};

IPrompts& Prompts() { return GuiServices::Prompts(); }

// The default name of a saved log: the time of the save.
QString SavedLogName() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    if (!localtime_r(&now, &local)) return QStringLiteral("VINTRELL_LOG_FILE");
    char name[64];
    std::snprintf(name, sizeof name, "LOG_%d_%02d_%02d_%02d%02d%02d.txt", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    return QString::fromLatin1(name);
}

// The end of a backup or a restore of the users: a failure logged under failureLine and shown
// with its reason, or the box of success.
struct FileOutcome {
    bool done = false;
    std::string error;
};

// Runs a file operation of the server on the users file's thread and waits for it without
// blocking the server thread (this one). None when the end of the run ended the wait.
std::optional<FileOutcome> AwaitFile(const std::function<void(CServer::FileDone)>& start) {
    return AwaitResult<FileOutcome>([&](auto done) {
        start([done = std::move(done)](bool finished, const std::string& error) {
            done(FileOutcome{finished, error});
        });
    });
}

void ShowProfileOutcome(QWidget* parent, bool done, const std::string& error,
                        const char* failureLine, const QString& failureCaption,
                        const QString& doneText, const QString& doneCaption) {
    if (!done) {
        LOG_ERROR(ServerLogger(), failureLine);
        LOG_ERROR(ServerLogger(), error);
        Prompts().MessageBox(parent, QString::fromStdString(error), failureCaption,
                             PromptIcon::Error, PromptButtons::Ok);
        return;
    }
    Prompts().MessageBox(parent, doneText, doneCaption, PromptIcon::None, PromptButtons::Ok);
}

}  // namespace

// --- The server.

void CMainWindow::OnStartServer() {
    if (m_server->ServerStarted()) return;
    WaitCursor wait;
    // Starts and stops show themselves through the state notice (OnServerStateChanged).
    if (!m_server->StartServer()) LOG_ERROR(ServerLogger(), "Unable to start server.");
}

void CMainWindow::OnStopServer() {
    if (!m_server->ServerStarted()) return;
    WaitCursor wait;
    m_server->StopServer();
}

void CMainWindow::OnRestartServer() {
    OnStopServer();
    // What the stop left queued (its interfaces' shutdown reports, its log lines) is taken
    // first, as between a Stop and a Start: the log tells the stop before the start.
    if (m_loop) m_loop->Dispatch();
    OnStartServer();
}

bool CMainWindow::StartInterface(int interfaceId) {
    return m_server->InitializeInterface(interfaceId) != 0;
}

bool CMainWindow::StopInterface(int interfaceId) {
    if (m_server->CleanupInterface(interfaceId) == 0) return false;
    m_server->CloseInterfaceConnections(interfaceId);
    return true;
}

// --- The log and the views.

void CMainWindow::OnSaveLog() {
    const QString folder = QDir(QString::fromStdString(m_server->GetInstallDirectory()))
                               .filePath(QString::fromLatin1(kLogFolderName));
    QDir().mkpath(folder);
    // The log is appended to a file that exists: nothing is replaced, so nothing is asked.
    const auto path = Prompts().SaveFileName(
        this, tr("Save As"), QDir(folder).filePath(SavedLogName()),
        {{tr("All"), QStringLiteral("*")}, {tr("Text"), QStringLiteral("*.txt;*.TXT")}},
        ExistingFile::TakeAsItIs);
    if (!path) return;
    QFile file(*path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text)) {
        Prompts().MessageBox(this, tr("Unable to open log file."), tr("Log Open Error"),
                             PromptIcon::Error, PromptButtons::Ok);
        return;
    }
    for (const QString& line : m_logList->Lines()) file.write((line + '\n').toUtf8());
}

void CMainWindow::OnClearLog() { m_logList->DeleteAllItems(); }

void CMainWindow::OnViewToolbar() {
    const bool show = m_toolBar->isHidden();
    m_toolBar->setVisible(show);
    SetMenuCheck(kViewToolbar, show);
}

void CMainWindow::OnViewStatusBar() {
    const bool show = statusBar()->isHidden();
    statusBar()->setVisible(show);
    SetMenuCheck(kViewStatusBar, show);
}

void CMainWindow::OnHotToolbar() {
    m_uiSettings.UseNewToolbar = m_uiSettings.UseNewToolbar ? 0 : 1;
    ApplyToolbarLook();
}

void CMainWindow::OnTerminateUser() {
    std::vector<unsigned> connections;
    if (m_tabs->currentIndex() == kConnectionsTab)
        connections = m_connectionList->SelectedConnections();
    else if (m_tabs->currentIndex() == kTransfersTab)
        connections = m_transferList->SelectedConnections();
    for (unsigned id : connections) m_server->KillConnection(id);
}

void CMainWindow::OnBlockAddress() {
    if (m_tabs->currentIndex() != kConnectionsTab) return;
    for (const QString& text : m_connectionList->SelectedAddresses()) {
        const CIPAddress address(text.toStdString());
        if (address.IsSet()) m_server->BlockAddress(address);
    }
}

// --- Statistics and the users file.

void CMainWindow::OnGenerateStatistics() {
    std::string path;
    if (!m_server->GenerateStatistics(path)) {
        Prompts().MessageBox(this, QString::fromStdString(path),
                             tr("Unable to create Statistics file."), PromptIcon::Error,
                             PromptButtons::Ok);
        return;
    }
    const QString question =
        tr("Statistics file created at: %1\nWould you like to open the statistics file?")
            .arg(QString::fromStdString(path))
            .left(kMaxStatisticsBoxChars);
    if (Prompts().AskYesNo(this, question, tr("Display Statistics File?")))
        GuiServices::UrlOpener().Open(QString::fromStdString(path));
}

void CMainWindow::OnBackupUsers() {
    const QString start = QDir(QString::fromStdString(m_server->GetInstallDirectory()))
                              .filePath(QString::fromLatin1(kBackupFileName));
    // The profile files' filter is the one selected first.
    const auto path = Prompts().SaveFileName(
        this, tr("Save As"), start,
        {{tr("Profile File"), QStringLiteral("*.pro")}, {tr("All"), QStringLiteral("*")}},
        ExistingFile::AskToReplace);
    if (!path) return;
    const std::optional<FileOutcome> backup = AwaitFile([&](CServer::FileDone done) {
        m_server->BackupProfiles(path->toStdString(), std::move(done));
    });
    // The run ends: the backup is written or not without anyone to tell.
    if (!backup) return;
    ShowProfileOutcome(this, backup->done, backup->error, "Profile Save Error", tr("Backup Failed"),
                       tr("User profile backup successfully created."), tr("Backup Successful"));
}

void CMainWindow::OnRestoreUsersBackup() {
    const auto path = Prompts().OpenFileName(this, tr("Open"), QString(),
                                             {{tr("Users file"), QStringLiteral("*.pro;*.backup")},
                                              {tr("Users file"), QStringLiteral("*.pro")},
                                              {tr("Backup file"), QStringLiteral("*.backup")},
                                              {tr("All"), QStringLiteral("*")}},
                                             1);
    if (!path) return;
    // "\n\r" was one line break where the text was written.
    QString question = tr(kRestoreQuestion);
    question.replace(QStringLiteral("\n\r"), QStringLiteral("\n"));
    if (Prompts().MessageBox(this, question, tr("Replace existing users?"), PromptIcon::None,
                             PromptButtons::YesNo) != PromptAnswer::Yes)
        return;
    const std::optional<FileOutcome> restore = AwaitFile([&](CServer::FileDone done) {
        m_server->RestoreProfiles(path->toStdString(), std::move(done));
    });
    if (!restore) return;
    ShowProfileOutcome(this, restore->done, restore->error, "Profile Load Error",
                       tr("Restore Backup Failed"), tr("User profiles successfully restored."),
                       tr("Restore Backup Successful"));
}

// --- The configuration frames.

void CMainWindow::OnServerManager() {
    try {
        // The frame edits copies; the originals let only its changes reach the server.
        std::vector<CInterfaceMsg> originalInterfaces;
        m_server->GetInterfaceList(originalInterfaces);
        std::vector<CInterfaceMsg> interfaces = originalInterfaces;
        CUISettings ui(m_uiSettings);
        CRegistrySettings original;
        if (!m_server->CopySettings(original)) throw std::runtime_error("settings copy failed");
        CRegistrySettings settings = original;
        if (!m_frames.serverManager(this, ui, settings, interfaces)) return;
        static_cast<CUISettings&>(m_uiSettings) = ui;
        m_uiSettings.Save(CRegistryUISettings::kBaseKey);
        ApplyToolbarLook();
        // A shorter on-screen log takes effect now, not only as lines come.
        m_logList->KeepLastRows(m_uiSettings.OnscreenLogLength);
        CheckSettings(original, settings, originalInterfaces, interfaces);
    } catch (const std::exception&) {
        ShowFrameException(this, tr("Server Manager"));
    }
}

void CMainWindow::OnConfigureUsers() {
    try {
        // The frame gives back only the settings its pages changed and saves the users itself.
        m_frames.userManager(this, *m_server);
    } catch (const std::exception&) {
        ShowFrameException(this, tr("User Manager"));
    }
}

void CMainWindow::OnIPManager() {
    try {
        // The frame's automatic-blocking page stores and saves its settings itself.
        m_frames.ipManager(this, *m_server);
    } catch (const std::exception&) {
        ShowFrameException(this, tr("IP Manager"));
    }
}

void CMainWindow::OnSetupWizard() { m_frames.setupWizard(this, *m_server, false); }

bool CMainWindow::RunFirstUseWizard() {
    if (m_uiSettings.FirstUse == 0 || m_quit.IsRequested()) return false;
    // A run that ended while the wizard was open closed its question unanswered: ask again
    // at the next start.
    if (!m_frames.setupWizard(this, *m_server, true) || m_quit.IsRequested()) return false;
    // Saved at once: a run that ends without Shutdown and Exit must not show it again.
    m_uiSettings.FirstUse = 0;
    m_uiSettings.Save(CRegistryUISettings::kBaseKey);
    return true;
}

void CMainWindow::OnAbout() {
    CAboutDlg about;
    about.DoModal(this);
}

void CMainWindow::OnHelpContents() {
    const QString file = QDir(QString::fromStdString(m_server->GetInstallDirectory()))
                             .filePath(QString::fromLatin1(kHelpFileName));
    if (QFile::exists(file) && GuiServices::UrlOpener().Open(file)) return;
    Prompts().MessageBox(this, tr("The help file %1 could not be opened.").arg(file),
                         tr("Vintrell FTP Server"), PromptIcon::Error, PromptButtons::Ok);
}

// --- Applying the Server Manager's settings.

void CMainWindow::CheckSettings(const CSettings& original, CSettings& edited,
                                const std::vector<CInterfaceMsg>& originalInterfaces,
                                const std::vector<CInterfaceMsg>& editedInterfaces) {
    ApplyServiceRegistration(original, edited);
    std::string error;
    if (!m_server->ApplySettings(original, edited, originalInterfaces, editedInterfaces, error))
        Prompts().MessageBox(this, QString::fromStdString(error), tr("Vintrell FTP Server"),
                             PromptIcon::Error, PromptButtons::Ok);
}

void CMainWindow::ApplyServiceRegistration(const CSettings& original, CSettings& edited) {
    const bool wanted = edited.Get(NumberSetting::InstallAsService) != 0;
    if (wanted != (original.Get(NumberSetting::InstallAsService) != 0)) {
        const bool failed =
            wanted ? m_module.RegisterServer(true) != 0 : m_module.UnregisterServer() != 0;
        if (failed) {
            LOG_ERROR(ServerLogger(), (wanted ? "Unable to install server as a service"
                                              : "Unable to uninstall server as a service"));
            Prompts().MessageBox(this, QString::fromStdString(m_module.GetLastFailure()),
                                 tr("Vintrell FTP Server"), PromptIcon::Error, PromptButtons::Ok);
        }
    }
    // The flag says what the system has, whatever was asked.
    edited.Set(NumberSetting::InstallAsService, m_module.IsInstalled() ? 1 : 0);
}

// --- The end of the run.

void CMainWindow::SaveUISettings() {
    StoreWindowPlacement(*this, m_uiSettings);
    m_uiSettings.Save(CRegistryUISettings::kBaseKey);
}

void CMainWindow::OnExit() {
    SaveUISettings();
    TrayDelete();
    m_quit.Request(0);
}

void CMainWindow::OnSessionEnd() {
    if (m_module.IsInstalled()) {
        LOG_SYSTEM(ServerLogger(), "The session is ending.");
        LOG_SYSTEM(ServerLogger(), "The system is shutting down. Shutting down the server.");
    } else {
        LOG_SYSTEM(ServerLogger(), "Not installed as a service. Shutting down the server.");
    }
    m_server->StopServer();
    SaveUISettings();
    TrayDelete();
    m_quit.Request(0);
}
