#include "TrayIcon.h"

#include <xcb/xcb.h>

#include <QGuiApplication>
#include <QSocketNotifier>
#include <QSystemTrayIcon>
#include <QTimer>
#include <cstdlib>
#include <cstring>

#include "gui/framework/GuiResources.h"

namespace {

constexpr int kTrayWatchIntervalMs = 1000;
// How long a balloon waits for its icon to be docked: kDockWaitTries x kDockWaitMs at most.
constexpr int kDockWaitTries = 20;
constexpr int kDockWaitMs = 100;

xcb_atom_t InternAtom(xcb_connection_t* connection, const char* name) {
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, static_cast<uint16_t>(std::strlen(name)), name),
        nullptr);
    const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(reply);
    return atom;
}

}  // namespace

// On X11 a new tray announces itself with a MANAGER message to every client that watches the
// root window, so a panel restarted in a moment is told as surely as one that was away long.
// The watch has an X connection of its own: Qt keeps the events of its own to itself.
class CQtTrayIcon::ManagerWatch {
public:
    explicit ManagerWatch(std::function<void()> onManager) : m_onManager(std::move(onManager)) {
        if (QGuiApplication::platformName() != QStringLiteral("xcb")) return;
        int screenNumber = 0;
        m_connection = xcb_connect(nullptr, &screenNumber);
        if (xcb_connection_has_error(m_connection)) return;
        const xcb_setup_t* setup = xcb_get_setup(m_connection);
        xcb_screen_iterator_t screen = xcb_setup_roots_iterator(setup);
        for (int i = 0; i < screenNumber && screen.rem; ++i) xcb_screen_next(&screen);
        if (!screen.rem) return;
        m_manager = InternAtom(m_connection, "MANAGER");
        const std::string selection = "_NET_SYSTEM_TRAY_S" + std::to_string(screenNumber);
        m_traySelection = InternAtom(m_connection, selection.c_str());
        const uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
        xcb_change_window_attributes(m_connection, screen.data->root, XCB_CW_EVENT_MASK, &mask);
        xcb_flush(m_connection);
        m_notifier = std::make_unique<QSocketNotifier>(xcb_get_file_descriptor(m_connection),
                                                       QSocketNotifier::Read);
        QObject::connect(m_notifier.get(), &QSocketNotifier::activated, [this] { ReadEvents(); });
    }
    ~ManagerWatch() {
        m_notifier.reset();
        if (m_connection) xcb_disconnect(m_connection);
    }
    ManagerWatch(const ManagerWatch&) = delete;
    ManagerWatch& operator=(const ManagerWatch&) = delete;

    bool IsWatching() const { return m_notifier != nullptr; }

private:
    void ReadEvents() {
        bool managerCame = false;
        while (xcb_generic_event_t* event = xcb_poll_for_event(m_connection)) {
            if ((event->response_type & 0x7F) == XCB_CLIENT_MESSAGE) {
                const auto* message = reinterpret_cast<xcb_client_message_event_t*>(event);
                managerCame = managerCame || (message->type == m_manager &&
                                              message->data.data32[1] == m_traySelection);
            }
            std::free(event);
        }
        if (managerCame) m_onManager();
    }

    std::function<void()> m_onManager;
    xcb_connection_t* m_connection = nullptr;
    xcb_atom_t m_manager = XCB_ATOM_NONE;
    xcb_atom_t m_traySelection = XCB_ATOM_NONE;
    std::unique_ptr<QSocketNotifier> m_notifier;
};

CQtTrayIcon::CQtTrayIcon()
    : m_icon(new QSystemTrayIcon()),
      m_watch(new QTimer()),
      m_trayWasThere(QSystemTrayIcon::isSystemTrayAvailable()) {
    QObject::connect(m_icon, &QSystemTrayIcon::activated,
                     [this](QSystemTrayIcon::ActivationReason reason) {
                         if (reason == QSystemTrayIcon::DoubleClick && onDoubleClick)
                             onDoubleClick();
                     });
    m_managerWatch = std::make_unique<ManagerWatch>([this] {
        // Qt docks its icon in the new tray itself once it sees it: after that, ours.
        QTimer::singleShot(kTrayWatchIntervalMs, m_icon, [this] {
            if (onTrayAppeared) onTrayAppeared();
        });
    });
    if (!m_managerWatch->IsWatching()) {
        QObject::connect(m_watch, &QTimer::timeout, [this] { CheckTray(); });
        m_watch->start(kTrayWatchIntervalMs);
    }
}

CQtTrayIcon::~CQtTrayIcon() {
    m_managerWatch.reset();
    delete m_watch;
    delete m_icon;
}

bool CQtTrayIcon::IsSystemTrayAvailable() const { return QSystemTrayIcon::isSystemTrayAvailable(); }

bool CQtTrayIcon::Add(int iconId, const QString& tip) {
    m_icon->setIcon(LoadIconResource(iconId));
    m_iconId = iconId;
    m_icon->setToolTip(tip);
    m_icon->show();
    return IsSystemTrayAvailable();
}

bool CQtTrayIcon::Modify(int iconId, const QString& tip) {
    if (!m_icon->isVisible()) return false;
    // Each change is a round to the tray: only what differs is set.
    if (iconId != m_iconId) {
        m_icon->setIcon(LoadIconResource(iconId));
        m_iconId = iconId;
    }
    if (tip != m_icon->toolTip()) m_icon->setToolTip(tip);
    return true;
}

bool CQtTrayIcon::Delete() {
    const bool shown = m_icon->isVisible();
    m_icon->hide();
    return shown;
}

void CQtTrayIcon::ShowMessage(const QString& title, const QString& text, int timeoutMs) {
    ShowMessageOnceDocked(title, text, timeoutMs, kDockWaitTries);
}

void CQtTrayIcon::ShowMessageOnceDocked(const QString& title, const QString& text, int timeoutMs,
                                        int triesLeft) {
    // A balloon of an icon the tray has not placed yet has no place to point to: on X11 Qt
    // then draws it, unpainted, in the corner of the screen where the undocked icon sits.
    const QRect icon = m_icon->geometry();
    const bool placed = !icon.isEmpty() && !icon.topLeft().isNull();
    if (!placed && triesLeft > 0 && m_icon->isVisible()) {
        QTimer::singleShot(kDockWaitMs, m_icon, [=, this] {
            ShowMessageOnceDocked(title, text, timeoutMs, triesLeft - 1);
        });
        return;
    }
    m_icon->showMessage(title, text, QSystemTrayIcon::Information, timeoutMs);
}

void CQtTrayIcon::SetContextMenu(QMenu* menu) { m_icon->setContextMenu(menu); }

void CQtTrayIcon::CheckTray() {
    const bool there = IsSystemTrayAvailable();
    const bool appeared = there && !m_trayWasThere;
    m_trayWasThere = there;
    if (appeared && onTrayAppeared) onTrayAppeared();
}
