#pragma once
// The administrator's window and the owner of the running server. It shows the on-screen log
// and the Connections, Transfers and Statistics lists in tabs, the status page at the right,
// the server's state in the status bar and the tray, and runs every command of its menus,
// toolbar and tray menu.
//
// Everything here runs on the GUI thread, which is the server thread. The views hear of the
// server's work through one feed: the server's typed events (IServerEvents), each told after
// the server's own bookkeeping took it on; log lines come the same way. Display work per event
// is small and never waits for the display: the rows, log lines, status texts, tray and login
// popup that changed are shown, and the window painted, together in the display turn
// (CDisplayTurn: at most once per kDisplayIntervalMs, less often while a turn takes long). No
// lock of the engine is held while a box, a picker or a frame is open.
//
//     CMainWindow window(module, quit, std::make_unique<CQtTrayIcon>());
//     window.UISettings() = loadedSettings;
//     window.Initialize(loop);             // views get their feeds
//     window.StartServerAtLaunch();        // the server is initialised and started
//
// The window owns the server: its destruction stops the server and runs the final clean-up.

#include <QMainWindow>
#include <QString>
#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "gui/controls/AlphaImageList.h"
#include "gui/framework/RegistryUISettings.h"
#include "gui/mainwindow/FrameEntries.h"
#include "gui/mainwindow/TransferTotals.h"
#include "gui/mainwindow/models/LogListModel.h"
#include "gui/status/InterfaceSwitch.h"
#include "server/core/ServerEvents.h"

class CConnectionListCtrl;
class CDisplayTurn;
class CInterfaceMsg;
class CLogListCtrl;
class CLoginNotifyWnd;
class CServer;
class CServiceModule;
class CSettings;
class CStatisticsListCtrl;
class CStatusDlg;
class CStickyQuit;
class CTransferListCtrl;
class ITrayIcon;
class QAction;
class QLabel;
class QMenu;
class QTabWidget;
class QToolBar;
class ServerLoop;
enum class NumberSetting;

class CMainWindow : public QMainWindow, public IInterfaceSwitch, public IServerEvents {
    Q_OBJECT

public:
    // The commands: menu items, toolbar buttons and tray menu items (objectName "c<id>"),
    // each with its help text in the string table under the same id.
    enum Command {
        kBlockAddress = 101,
        kSaveLog = 32779,
        kStartServer = 32780,
        kStopServer = 32781,
        kRestartServer = 32782,
        kExit = 32783,
        kClearLog = 32785,
        kTerminateUser = 32786,
        kServerManager = 32788,
        kUserManager = 32789,
        kIPManager = 32790,
        kAbout = 32791,
        kViewToolbar = 32792,
        kViewStatusBar = 32793,
        kGenerateStatistics = 32794,
        kHelpContents = 32795,
        kShowHide = 32796,
        kHotToolbar = 32801,
        kSetupWizard = 32810,
        kBackupUsers = 32812,
        kRestoreUsersBackup = 32813,
    };
    static constexpr int kToolbarId = 5000;
    static constexpr int kStatusBarId = 5001;
    static constexpr int kTabId = 5003;
    static constexpr int kMainMenuId = 204;
    static constexpr int kTrayMenuId = 149;
    static constexpr int kRowMenuId = 165;
    static constexpr int kToolbarBitmapId = 243;
    static constexpr int kToolbarImageCount = 9;
    static constexpr int kReadyTextId = 32773;
    // Tray icons: online without and with connections, offline; the status bar's icons.
    static constexpr int kOnlineTrayIcon = 217;
    static constexpr int kBusyTrayIcon = 293;
    static constexpr int kOfflineTrayIcon = 220;
    static constexpr int kOnlineStatusIcon = 221;
    static constexpr int kOfflineStatusIcon = 222;
    static constexpr int kStatusIconSize = 16;
    // The rows, log lines, status texts, tray and login popup are brought up to date, and the
    // window painted, at most this often (less often while that takes long: CDisplayTurn).
    static constexpr int kDisplayIntervalMs = 100;
    // A display turn shows at most this many of the screen log's new lines per step.
    static constexpr size_t kLogLinesPerPart = 500;
    static constexpr int kMaxTrayTipChars = 127;
    static constexpr int kMaxStatusTipChars = 64;
    static constexpr int kBalloonMs = 10000;
    enum Tab { kLogTab = 0, kConnectionsTab = 1, kTransfersTab = 2, kStatisticsTab = 3 };
    // The status bar's parts: menu help, connections, state, upload and download rates.
    static constexpr int kStatusPartCount = 5;

    // quit ends the run (Shutdown and Exit, the end of the session); tray is the tray seam.
    CMainWindow(CServiceModule& module, CStickyQuit& quit, std::unique_ptr<ITrayIcon> tray);
    ~CMainWindow() override;
    CMainWindow(const CMainWindow&) = delete;
    CMainWindow& operator=(const CMainWindow&) = delete;

    // The window's own settings (placement, toolbar look, log length...), stored in the
    // registry on Shutdown and Exit and at the end of the session.
    CRegistryUISettings& UISettings() { return m_uiSettings; }
    // The configuration frames the commands open (tests put their own in).
    void SetFrameEntries(FrameEntries entries) { m_frames = std::move(entries); }

    // Feeds the views from the server of loop (made when missing): its events and log lines;
    // shows the toolbar as the UI settings say and creates the login popup. True.
    bool Initialize(ServerLoop& loop);
    // Initialises the server on the loop given to Initialize, adds the tray icon and starts
    // the server. False when the server could not be initialised (reported as event 110).
    bool StartServerAtLaunch();
    // Shows the window, or when hidden is set keeps it in the tray (minimised where there is
    // no tray).
    void ShowAtStart(bool hidden);
    // The getting-started wizard of the first use, while the UI setting FirstUse is set and
    // the end of the run was not asked for. When it need not come again (the wizard's
    // result) and the run goes on, FirstUse is cleared and the UI settings saved at once.
    // True then.
    bool RunFirstUseWizard();

    // Applies what the Server Manager changed between the copies it was given (original) and
    // its edits to the running server and stores it: the service registration, then the
    // settings and interfaces (CServer::ApplySettings); a failure is shown in a box.
    void CheckSettings(const CSettings& original, CSettings& edited,
                       const std::vector<CInterfaceMsg>& originalInterfaces,
                       const std::vector<CInterfaceMsg>& editedInterfaces);
    // The status page's requests to listen on an interface or to stop (and end its
    // connections). False when the request could not be queued.
    bool StartInterface(int interfaceId) override;
    bool StopInterface(int interfaceId) override;

    // The tray icon: added with a balloon unless SuppressStartupBubble; modified without.
    bool TrayAdd(int iconId, const QString& text);
    bool TrayModify(int iconId, const QString& text);
    bool TrayDelete();

    // Hidden (or minimised) windows come back, visible ones go to the tray (minimised when
    // there is no tray).
    void ToggleShowHide();
    // Another start of the program: the tray icon anew, and the window shown and raised.
    void OnSecondInstance();
    // The session ends (the session manager, SIGTERM, SIGINT, SIGHUP): the server stops, the
    // UI settings are stored and the run ends with 0.
    void OnSessionEnd();

    // Runs a command by id (the menus, the toolbar and the tray menu do).
    void RunCommand(int id);

    // The views' feed: what the server tells of its work (server thread).
    void ConnectionAdded(unsigned connectionId, int interfaceId, const CIPAddress& client) override;
    void ConnectionRemoved(unsigned connectionId, int interfaceId) override;
    void CommandReceived(unsigned connectionId, const std::string& command) override;
    void CommandStatusChanged(unsigned connectionId, CommandStatus status) override;
    void UserNamed(unsigned connectionId, const std::string& name) override;
    void SecurityChanged(unsigned connectionId, bool secure) override;
    void LoginFinished(unsigned connectionId, const std::string& user, bool loggedIn) override;
    void TransferStarted(unsigned connectionId, const TransferStart& transfer) override;
    void TransferProgressed(unsigned connectionId, uint64_t positionBytes) override;
    void TransferEnded(unsigned connectionId) override;
    void LogLine(const CLogInfoMsg& line) override;
    void StatisticChanged(Statistic type, uint64_t value) override;
    void InterfaceReported(const CInterfaceMsg& report) override;
    void InterfaceListed(const CInterfaceMsg& record) override;
    void InterfaceUnlisted(const CInterfaceMsg& record) override;
    void InterfacesStarted(int listening, const std::string& failure) override;
    void HostNameFound() override;
    void StateChanged(bool started) override;
    void TimerTicked() override;

    // The parts of the window, for the desktop run and the tests.
    CLogListCtrl* LogList() const { return m_logList; }
    CConnectionListCtrl* ConnectionList() const { return m_connectionList; }
    CTransferListCtrl* TransferList() const { return m_transferList; }
    CStatisticsListCtrl* StatisticsList() const { return m_statisticsList; }
    CStatusDlg* StatusPage() const { return m_statusPage; }
    CLoginNotifyWnd* LoginPopup() const { return m_popup; }
    QTabWidget* Tabs() const { return m_tabs; }
    QLabel* StatusPart(int part) const { return m_statusParts[part]; }
    QLabel* StateIcon() const { return m_stateIcon; }
    QMenu* TrayMenu() const { return m_trayMenu; }
    QMenu* RowMenu() const { return m_rowMenu; }
    QToolBar* ToolBar() const { return m_toolBar; }
    QAction* Action(int id) const;
    // The connections the server has now, which the status bar and the tray count: the list
    // shows the rows of ended ones until its next display turn (a restart ends them all at
    // once).
    int ConnectionCount() const;
    // The bytes and rates of the running transfers that the status bar and the tray show.
    CTransferTotals& TransferTotals() { return m_transferTotals; }

protected:
    bool event(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Building (MainWindow.cpp).
    void CreateMenus();
    void CreateToolBar();
    void CreateTabs();
    void CreateStatusBar();
    // How wide status bar part (1 to 4) must be to show its widest text whole.
    int StatusPartTextWidth(int part) const;
    QAction* MakeAction(int id, const QString& text, QObject* owner);
    void ApplyToolbarLook();
    void LayOutClientArea();
    // The smallest size that keeps the menus, the toolbar, the status bar and the status page
    // whole.
    QSize MinimumWindowSize() const;
    void ShowRowMenu(const QPoint& position, bool transfers);
    void SetMenuCheck(int id, bool checked);
    // Raises the window and, above it, the modal dialogs that block it, the top one taking
    // the keyboard: without a window manager nothing else keeps a dialog over its owner.
    void RaiseAndActivate();
    // The tray icon taken away and added again with the server's state; false when no tray
    // took it.
    bool TrayAddAnew();
    bool TrayAddWithoutBalloon(int iconId, const QString& text);
    // The balloon with text, unless SuppressStartupBubble.
    void ShowTrayBalloon(const QString& text);
    // The launch's balloon, once: the state the start ended in.
    void ShowStartBalloonIfDue();

    // Commands (MainWindowCommands.cpp).
    void OnStartServer();
    void OnStopServer();
    void OnRestartServer();
    void OnSaveLog();
    void OnClearLog();
    void OnViewToolbar();
    void OnViewStatusBar();
    void OnHotToolbar();
    void OnTerminateUser();
    void OnBlockAddress();
    void OnGenerateStatistics();
    void OnBackupUsers();
    void OnRestoreUsersBackup();
    void OnServerManager();
    void OnConfigureUsers();
    void OnIPManager();
    void OnSetupWizard();
    void OnAbout();
    void OnHelpContents();
    void OnExit();
    // Applies the service registration of edited; the live flag ends as the system has it.
    void ApplyServiceRegistration(const CSettings& original, CSettings& edited);
    // The window's placement into the UI settings, which are stored.
    void SaveUISettings();

    // Views (MainWindowViews.cpp).
    // Status bar part 2: the state's icon and text (set only when it changes).
    void ShowServerState(bool online);
    void RefreshServiceState();
    void UpdateStatusTexts();
    // What changed is shown at the next display turn (ShowPendingChanges).
    void ScheduleDisplayTurn();
    void ShowStatusTextsSoon();
    // A part of what changed; true while there is more (the screen log's lines, a share per
    // part: a busy server brings thousands a turn).
    bool ShowPendingChanges();
    // The screen log's row of a line (its local time checked).
    static CLogListModel::Line ScreenLogLine(const CLogInfoMsg& line);
    void DisplaySystemInformation();
    void OnTrayAppeared();
    // The login popup's text, while DisplayLoginNotification is on.
    void ShowLoginNotice(const QString& text);
    uint32_t LiveSetting(NumberSetting setting) const;

    CServiceModule& m_module;
    CStickyQuit& m_quit;
    std::unique_ptr<ITrayIcon> m_tray;
    ServerLoop* m_loop = nullptr;
    CServer* m_server = nullptr;
    CRegistryUISettings m_uiSettings;
    FrameEntries m_frames;

    std::map<int, QAction*> m_actions;  // the main menu's, by command id
    QMenu* m_trayMenu = nullptr;
    QMenu* m_rowMenu = nullptr;
    QAction* m_rowBlockAction = nullptr;
    QToolBar* m_toolBar = nullptr;
    CAlphaImageList m_toolbarImages;
    QTabWidget* m_tabs = nullptr;
    CLogListCtrl* m_logList = nullptr;
    CConnectionListCtrl* m_connectionList = nullptr;
    CTransferListCtrl* m_transferList = nullptr;
    CStatisticsListCtrl* m_statisticsList = nullptr;
    CStatusDlg* m_statusPage = nullptr;
    QLabel* m_statusParts[kStatusPartCount] = {};
    QLabel* m_stateIcon = nullptr;
    std::optional<bool> m_shownOnline;  // what part 2 shows
    bool m_startBalloonDue = false;     // the launch's start has not reported yet
    CLoginNotifyWnd* m_popup = nullptr;

    CTransferTotals m_transferTotals;

    // What the next display turn has to show.
    CDisplayTurn* m_displayTurn = nullptr;
    std::deque<CLogInfoMsg> m_pendingLines;  // the newest that the screen log can keep
    std::deque<CLogInfoMsg> m_linesShowing;  // those the turn under way shows
    std::array<std::optional<uint64_t>, kStatisticCount> m_pendingStatistics;
    bool m_statusTextsDue = false;
    std::optional<QString> m_pendingNotice;
    // What the tray shows, so that it is set only when it changes (0: not known).
    int m_trayIcon = 0;
    QString m_trayTip;
};
