// The main window's parts: menus, toolbar, tabs and lists, status bar and status page, their
// layout, the tray icon and the window's visibility.

#include "MainWindow.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QStatusBar>
#include <QStatusTipEvent>
#include <QTabBar>
#include <QTabWidget>
#include <QToolBar>
#include <algorithm>

#include "foundation/Settings.h"
#include "gui/framework/DisplayTurn.h"
#include "gui/framework/GuiResources.h"
#include "gui/mainwindow/LoginNotifyWnd.h"
#include "gui/mainwindow/TrayIcon.h"
#include "gui/mainwindow/WidestText.h"
#include "gui/mainwindow/models/ConnectionListCtrl.h"
#include "gui/mainwindow/models/LogListCtrl.h"
#include "gui/mainwindow/models/StatisticsListCtrl.h"
#include "gui/mainwindow/models/TransferListCtrl.h"
#include "gui/status/StatusDlg.h"
#include "platform/ServerLoop.h"
#include "server/core/Server.h"

namespace {

// One entry of a menu; a null text is a separator.
struct MenuItem {
    const char* text;
    int id;
};
constexpr MenuItem kSeparator{nullptr, 0};

struct MenuTable {
    const char* title;
    std::vector<MenuItem> items;
};

const std::vector<MenuTable>& MainMenu() {
    static const std::vector<MenuTable> menus = {
        {QT_TR_NOOP("&File"),
         {{QT_TR_NOOP("S&tart Server"), CMainWindow::kStartServer},
          {QT_TR_NOOP("St&op Server"), CMainWindow::kStopServer},
          {QT_TR_NOOP("&Restart Server"), CMainWindow::kRestartServer},
          kSeparator,
          {QT_TR_NOOP("Save &Log As..."), CMainWindow::kSaveLog},
          kSeparator,
          {QT_TR_NOOP("Shutdown and E&xit"), CMainWindow::kExit}}},
        {QT_TR_NOOP("&View"),
         {{QT_TR_NOOP("&Clear Screen Log"), CMainWindow::kClearLog},
          kSeparator,
          {QT_TR_NOOP("&Server"), CMainWindow::kShowHide},
          {QT_TR_NOOP("&Toolbar"), CMainWindow::kViewToolbar},
          {QT_TR_NOOP("&Status Bar"), CMainWindow::kViewStatusBar},
          {QT_TR_NOOP("&Hot Toolbar"), CMainWindow::kHotToolbar}}},
        {QT_TR_NOOP("&Tools"),
         {{QT_TR_NOOP("&Generate Statistics"), CMainWindow::kGenerateStatistics},
          {QT_TR_NOOP("&Terminate a User"), CMainWindow::kTerminateUser},
          {QT_TR_NOOP("&Block User"), CMainWindow::kBlockAddress},
          kSeparator,
          {QT_TR_NOOP("B&ackup Users"), CMainWindow::kBackupUsers},
          {QT_TR_NOOP("&Restore Users Backup"), CMainWindow::kRestoreUsersBackup}}},
        {QT_TR_NOOP("&Configuration"),
         {{QT_TR_NOOP("&Server Manager"), CMainWindow::kServerManager},
          {QT_TR_NOOP("&User Manager"), CMainWindow::kUserManager},
          {QT_TR_NOOP("&IP Manager"), CMainWindow::kIPManager},
          kSeparator,
          {QT_TR_NOOP("Setup &Wizard"), CMainWindow::kSetupWizard}}},
        {QT_TR_NOOP("&Help"),
         {{QT_TR_NOOP("&Contents"), CMainWindow::kHelpContents},
          kSeparator,
          {QT_TR_NOOP("&About Vintrell FTP Server..."), CMainWindow::kAbout}}},
    };
    return menus;
}

const MenuTable& TrayMenuTable() {
    static const MenuTable menu = {QT_TR_NOOP("Taskbar"),
                                   {{QT_TR_NOOP("&Restart Server"), CMainWindow::kRestartServer},
                                    {QT_TR_NOOP("&Stop Server"), CMainWindow::kStopServer},
                                    {QT_TR_NOOP("S&tart Server"), CMainWindow::kStartServer},
                                    kSeparator,
                                    {QT_TR_NOOP("S&how/Hide Server"), CMainWindow::kShowHide},
                                    kSeparator,
                                    {QT_TR_NOOP("Shutdown and &Exit"), CMainWindow::kExit}}};
    return menu;
}

const MenuTable& RowMenuTable() {
    static const MenuTable menu = {QT_TR_NOOP("User"),
                                   {{QT_TR_NOOP("Terminate User"), CMainWindow::kTerminateUser},
                                    {QT_TR_NOOP("Block Address"), CMainWindow::kBlockAddress}}};
    return menu;
}

// The toolbar: command and image of bitmap 243 per button; 0 a separator.
struct ToolButton {
    int id;
    int image;
};
constexpr ToolButton kToolButtons[] = {
    {CMainWindow::kSaveLog, 0},
    {0, 0},
    {CMainWindow::kTerminateUser, 1},
    {CMainWindow::kBlockAddress, 2},
    {0, 0},
    {CMainWindow::kServerManager, 3},
    {CMainWindow::kUserManager, 4},
    {CMainWindow::kIPManager, 5},
    {0, 0},
    {CMainWindow::kStopServer, 6},
    {CMainWindow::kStartServer, 7},
    {0, 0},
    {CMainWindow::kAbout, 8},
};
constexpr int kToolButtonSize = 24;

constexpr int kCheckedAtStart[] = {CMainWindow::kShowHide, CMainWindow::kViewToolbar,
                                   CMainWindow::kViewStatusBar};

// The status bar's parts after the first, by width (their right edges are 450, 300, 200 and
// 100 pixels from the window's right edge, the last at the edge), at least: a part is wider
// when its widest text needs it.
constexpr int kStatusPartWidths[] = {150, 100, 100, 100};
// Digits of the widest connection count: the descriptors a process may hold bound it.
constexpr int kWidestCountDigits = 7;
// Between the state's icon and its text; around a part's text.
constexpr int kStateIconSpacing = 3;
constexpr int kStatusTextMargin = 8;

// Where the tabs and the status page go in the client area between toolbar and status bar.
constexpr int kPageMarginRight = 10;
constexpr int kPageTop = 27;
constexpr int kTabLeft = 2;
constexpr int kTabTop = 5;
constexpr int kTabGap = 17;

}  // namespace

CMainWindow::CMainWindow(CServiceModule& module, CStickyQuit& quit, std::unique_ptr<ITrayIcon> tray)
    : m_module(module), m_quit(quit), m_tray(std::move(tray)) {
    setWindowTitle(tr("Vintrell FTP Server"));
    setWindowIcon(LoadIconResource(kOnlineTrayIcon));
    // The clocks that pace what the window shows, all of them:
    // - each transfer reports its progress at most once a second (and its last position
    //   before its end), as the data connection measures it;
    // - the server's timer ticks every CServer::kTimerInterval: the rates of the status bar
    //   and the tray, and the stall checks that let them fall to 0;
    // - the server loop runs at most CServerLoopNotifier::kDispatchTurn at a time, so that a
    //   flood of the server's work leaves the window its input;
    // - the display turn: rows, log lines, texts and the paint, together at most once per
    //   kDisplayIntervalMs, less often while a turn takes long.
    m_displayTurn = new CDisplayTurn(this, std::chrono::milliseconds(kDisplayIntervalMs),
                                     [this] { return ShowPendingChanges(); });
    CreateMenus();
    CreateToolBar();
    CreateTabs();
    CreateStatusBar();
    m_tray->SetContextMenu(m_trayMenu);
    m_tray->onDoubleClick = [this] { ToggleShowHide(); };
    m_tray->onTrayAppeared = [this] { OnTrayAppeared(); };
}

CMainWindow::~CMainWindow() {
    // No event may reach a window that is going: then the server goes (it stops and cleans
    // up).
    m_tray->onDoubleClick = nullptr;
    m_tray->onTrayAppeared = nullptr;
    if (m_server) {
        m_server->SetEvents(nullptr);
        CServer::DeleteInstance();
    }
    m_tray->Delete();
    delete m_popup;
}

QAction* CMainWindow::Action(int id) const {
    const auto found = m_actions.find(id);
    return found == m_actions.end() ? nullptr : found->second;
}

QAction* CMainWindow::MakeAction(int id, const QString& text, QObject* owner) {
    auto* action = new QAction(text, owner);
    action->setObjectName(QStringLiteral("c%1").arg(id));
    action->setStatusTip(LoadResourceString(id));
    action->setIconVisibleInMenu(false);
    connect(action, &QAction::triggered, this, [this, id] { RunCommand(id); });
    return action;
}

void CMainWindow::CreateMenus() {
    menuBar()->setObjectName(QStringLiteral("c%1").arg(kMainMenuId));
    for (const MenuTable& table : MainMenu()) {
        QMenu* menu = menuBar()->addMenu(tr(table.title));
        for (const MenuItem& item : table.items) {
            if (!item.text) {
                menu->addSeparator();
                continue;
            }
            QAction* action = MakeAction(item.id, tr(item.text), this);
            menu->addAction(action);
            m_actions[item.id] = action;
        }
    }
    for (int id : {kShowHide, kViewToolbar, kViewStatusBar, kHotToolbar})
        m_actions[id]->setCheckable(true);
    for (int id : kCheckedAtStart) m_actions[id]->setChecked(true);

    const auto buildPopup = [this](const MenuTable& table, int menuId) {
        auto* menu = new QMenu(tr(table.title), this);
        menu->setObjectName(QStringLiteral("c%1").arg(menuId));
        for (const MenuItem& item : table.items) {
            if (item.text)
                menu->addAction(MakeAction(item.id, tr(item.text), menu));
            else
                menu->addSeparator();
        }
        return menu;
    };
    m_trayMenu = buildPopup(TrayMenuTable(), kTrayMenuId);
    m_rowMenu = buildPopup(RowMenuTable(), kRowMenuId);
    m_rowBlockAction = m_rowMenu->findChild<QAction*>(QStringLiteral("c%1").arg(kBlockAddress));
}

void CMainWindow::CreateToolBar() {
    m_toolBar = addToolBar(tr("Toolbar"));
    m_toolBar->setObjectName(QStringLiteral("c%1").arg(kToolbarId));
    m_toolBar->setIconSize(QSize(kToolButtonSize, kToolButtonSize));
    m_toolBar->setFloatable(false);
    m_toolBar->toggleViewAction()->setVisible(false);
    m_toolbarImages.Create(kToolButtonSize, kToolButtonSize, 1, kToolbarImageCount);
    m_toolbarImages.LoadBitmap(kToolbarBitmapId);
    for (const ToolButton& button : kToolButtons) {
        if (button.id == 0) {
            m_toolBar->addSeparator();
            continue;
        }
        QAction* action = m_actions[button.id];
        action->setToolTip(LoadResourceString(button.id));
        m_toolBar->addAction(action);
    }
    ApplyToolbarLook();
}

void CMainWindow::ApplyToolbarLook() {
    // Grey until hovered, or in colour and darker while hovered.
    const bool colour = m_uiSettings.UseNewToolbar != 0;
    const int normal = colour ? CAlphaImageList::kColour : CAlphaImageList::kGrey;
    const int hot = colour ? CAlphaImageList::kHot : CAlphaImageList::kColour;
    for (const ToolButton& button : kToolButtons)
        if (button.id != 0)
            m_actions[button.id]->setIcon(m_toolbarImages.GetIcon(button.image, normal, hot));
    m_actions[kHotToolbar]->setChecked(colour);
}

void CMainWindow::CreateTabs() {
    auto* client = new QWidget(this);
    setCentralWidget(client);
    client->installEventFilter(this);
    m_tabs = new QTabWidget(client);
    m_tabs->setObjectName(QStringLiteral("c%1").arg(kTabId));
    m_logList = new CLogListCtrl();
    m_connectionList = new CConnectionListCtrl();
    m_transferList = new CTransferListCtrl();
    m_statisticsList = new CStatisticsListCtrl();
    m_tabs->addTab(m_logList, tr("Log"));
    m_tabs->addTab(m_connectionList, tr("Connections"));
    m_tabs->addTab(m_transferList, tr("Transfers"));
    m_tabs->addTab(m_statisticsList, tr("Statistics"));
    const int tips[] = {32775, 32776, 32777, 102};
    for (int tab = 0; tab < m_tabs->count(); ++tab)
        m_tabs->setTabToolTip(tab, LoadResourceString(tips[tab]));
    for (CCustomListCtrl* list : {static_cast<CCustomListCtrl*>(m_connectionList),
                                  static_cast<CCustomListCtrl*>(m_transferList)}) {
        list->setContextMenuPolicy(Qt::CustomContextMenu);
        const bool transfers = list == m_transferList;
        connect(list, &QWidget::customContextMenuRequested, this,
                [this, transfers](const QPoint& position) { ShowRowMenu(position, transfers); });
    }
    m_statusPage = new CStatusDlg(client);
    m_statusPage->Create(client);
}

void CMainWindow::CreateStatusBar() {
    QStatusBar* bar = statusBar();
    bar->setObjectName(QStringLiteral("c%1").arg(kStatusBarId));
    bar->setSizeGripEnabled(true);
    for (int part = 0; part < kStatusPartCount; ++part) {
        m_statusParts[part] = new QLabel(bar);
        m_statusParts[part]->setObjectName(QStringLiteral("part%1").arg(part));
        m_statusParts[part]->setTextFormat(Qt::PlainText);
    }
    bar->addWidget(m_statusParts[0], 1);
    // Part 2 holds the state's icon before its text.
    auto* state = new QWidget(bar);
    auto* stateLayout = new QHBoxLayout(state);
    stateLayout->setContentsMargins(0, 0, 0, 0);
    stateLayout->setSpacing(kStateIconSpacing);
    m_stateIcon = new QLabel(state);
    m_stateIcon->setObjectName(QStringLiteral("stateIcon"));
    stateLayout->addWidget(m_stateIcon);
    stateLayout->addWidget(m_statusParts[2], 1);
    for (int part = 1; part < kStatusPartCount; ++part) {
        QWidget* widget = part == 2 ? state : m_statusParts[part];
        widget->setFixedWidth(std::max(kStatusPartWidths[part - 1], StatusPartTextWidth(part)));
        bar->addPermanentWidget(widget);
    }
    m_statusParts[0]->setText(LoadResourceString(kReadyTextId));
    m_statusParts[1]->setText(tr("Current Connections:"));
    ShowServerState(true);
    m_statusParts[3]->setText(tr("U: 0.0 KB/s"));
    m_statusParts[4]->setText(tr("D: 0.0 KB/s"));
}

int CMainWindow::StatusPartTextWidth(int part) const {
    const QLabel& label = *m_statusParts[part];
    const QFontMetrics metrics = label.fontMetrics();
    switch (part) {
        case 1: {
            const QString count = WidestDigits(metrics, kWidestCountDigits);
            return WholeWidth(label, tr("Current Connections: %1").arg(count)) + kStatusTextMargin;
        }
        case 2:
            return kStatusIconSize + kStateIconSpacing +
                   WholeWidth(label, WidestOf(metrics, {tr("Online"), tr("Offline")})) +
                   kStatusTextMargin;
        default:
            return WholeWidth(label, (part == 3 ? tr("U: ") : tr("D: ")) + WidestRate(metrics)) +
                   kStatusTextMargin;
    }
}

QSize CMainWindow::MinimumWindowSize() const {
    // Every menu title and toolbar button, the status bar's parts beside "Ready", the status
    // page's lists and every tab's title beside it.
    const QSize bar = statusBar()->sizeHint();
    const int width =
        std::max({menuBar()->sizeHint().width(), m_toolBar->sizeHint().width(), bar.width(),
                  m_statusPage->minimumWidth() + kTabGap + m_tabs->tabBar()->sizeHint().width()});
    const int client = kPageTop + m_statusPage->minimumSizeHint().height();
    return {width, menuBar()->sizeHint().height() + m_toolBar->sizeHint().height() + client +
                       bar.height()};
}

void CMainWindow::LayOutClientArea() {
    const QSize client = centralWidget()->size();
    const int pageWidth = m_statusPage->width();
    m_statusPage->setGeometry(client.width() - pageWidth - kPageMarginRight, kPageTop, pageWidth,
                              std::max(0, client.height() - kPageTop));
    m_tabs->setGeometry(kTabLeft, kTabTop, std::max(0, client.width() - pageWidth - kTabGap),
                        std::max(0, client.height() - kTabTop));
}

bool CMainWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == centralWidget() && event->type() == QEvent::Resize) LayOutClientArea();
    return QMainWindow::eventFilter(watched, event);
}

bool CMainWindow::event(QEvent* event) {
    // The bars' sizes are known once they are about to show (the size grip's among them).
    if (event->type() == QEvent::Show) setMinimumSize(MinimumWindowSize());
    // Menu and toolbar help goes to part 0; "Ready" when there is none.
    if (event->type() == QEvent::StatusTip) {
        const QString tip = static_cast<QStatusTipEvent*>(event)->tip();
        m_statusParts[0]->setText(tip.isEmpty() ? LoadResourceString(kReadyTextId) : tip);
        return true;
    }
    return QMainWindow::event(event);
}

void CMainWindow::ShowRowMenu(const QPoint& position, bool transfers) {
    QAbstractItemView* list = transfers ? static_cast<QAbstractItemView*>(m_transferList)
                                        : static_cast<QAbstractItemView*>(m_connectionList);
    if (!list->indexAt(position).isValid()) return;
    m_rowBlockAction->setEnabled(!transfers);
    m_rowMenu->exec(list->viewport()->mapToGlobal(position));
}

void CMainWindow::SetMenuCheck(int id, bool checked) { m_actions[id]->setChecked(checked); }

bool CMainWindow::TrayAdd(int iconId, const QString& text) {
    if (!TrayAddWithoutBalloon(iconId, text)) return false;
    ShowTrayBalloon(text);
    return true;
}

bool CMainWindow::TrayAddWithoutBalloon(int iconId, const QString& text) {
    m_trayIcon = 0;  // the next status texts set the tray again
    return m_tray->Add(iconId, text.left(kMaxTrayTipChars));
}

void CMainWindow::ShowTrayBalloon(const QString& text) {
    if (LiveSetting(NumberSetting::SuppressStartupBubble) == 0)
        m_tray->ShowMessage(tr("Vintrell FTP Server"), text.left(kMaxTrayTipChars), kBalloonMs);
}

void CMainWindow::ShowStartBalloonIfDue() {
    if (!m_startBalloonDue) return;
    m_startBalloonDue = false;
    ShowTrayBalloon(m_server->IsListening() ? tr("Online") : tr("Offline"));
}

bool CMainWindow::TrayModify(int iconId, const QString& text) {
    return m_tray->Modify(iconId, text.left(kMaxTrayTipChars));
}

bool CMainWindow::TrayDelete() {
    m_trayIcon = 0;
    return m_tray->Delete();
}

void CMainWindow::ToggleShowHide() {
    if (!isVisible() || isMinimized()) {
        showNormal();
        RaiseAndActivate();
        SetMenuCheck(kShowHide, true);
        return;
    }
    // Without a tray a hidden window could not be brought back.
    if (m_tray->IsSystemTrayAvailable())
        hide();
    else
        showMinimized();
    SetMenuCheck(kShowHide, false);
}

void CMainWindow::ShowAtStart(bool hidden) {
    if (!hidden) {
        show();
        return;
    }
    SetMenuCheck(kShowHide, false);
    if (!m_tray->IsSystemTrayAvailable()) showMinimized();
}

void CMainWindow::closeEvent(QCloseEvent* event) {
    // Closing only puts the window away; Shutdown and Exit ends the program.
    event->ignore();
    if (isVisible() && !isMinimized()) ToggleShowHide();
}

bool CMainWindow::TrayAddAnew() {
    TrayDelete();
    if (m_server && m_server->IsListening()) return TrayAdd(kOnlineTrayIcon, tr("Online"));
    return TrayAdd(kOfflineTrayIcon, tr("Offline"));
}

void CMainWindow::OnSecondInstance() {
    TrayAddAnew();
    UpdateStatusTexts();
    if (!isVisible() || isMinimized())
        ToggleShowHide();  // shows and raises it
    else
        RaiseAndActivate();
}

void CMainWindow::RaiseAndActivate() {
    // The modal dialogs from the top one down to the one this window owns (a box over the
    // wizard, the wizard), raised again from the bottom.
    std::vector<QWidget*> modals;
    for (QWidget* modal = QApplication::activeModalWidget(); modal && modal != this;
         modal = modal->parentWidget() ? modal->parentWidget()->window() : nullptr)
        modals.push_back(modal);
    raise();
    for (auto modal = modals.rbegin(); modal != modals.rend(); ++modal) (*modal)->raise();
    if (modals.empty())
        activateWindow();
    else
        modals.front()->activateWindow();
}

void CMainWindow::RunCommand(int id) {
    switch (id) {
        case kSaveLog: OnSaveLog(); break;
        case kStartServer: OnStartServer(); break;
        case kStopServer: OnStopServer(); break;
        case kRestartServer: OnRestartServer(); break;
        case kExit: OnExit(); break;
        case kClearLog: OnClearLog(); break;
        case kTerminateUser: OnTerminateUser(); break;
        case kBlockAddress: OnBlockAddress(); break;
        case kServerManager: OnServerManager(); break;
        case kUserManager: OnConfigureUsers(); break;
        case kIPManager: OnIPManager(); break;
        case kAbout: OnAbout(); break;
        case kViewToolbar: OnViewToolbar(); break;
        case kViewStatusBar: OnViewStatusBar(); break;
        case kGenerateStatistics: OnGenerateStatistics(); break;
        case kHelpContents: OnHelpContents(); break;
        case kShowHide: ToggleShowHide(); break;
        case kHotToolbar: OnHotToolbar(); break;
        case kSetupWizard: OnSetupWizard(); break;
        case kBackupUsers: OnBackupUsers(); break;
        case kRestoreUsersBackup: OnRestoreUsersBackup(); break;
        default: break;
    }
}
