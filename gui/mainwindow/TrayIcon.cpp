#include "TrayIcon.h"

#include <QSystemTrayIcon>
#include <QTimer>

#include "gui/framework/GuiResources.h"

namespace {

constexpr int kTrayWatchIntervalMs = 1000;

}  // namespace

CQtTrayIcon::CQtTrayIcon()
    : m_icon(new QSystemTrayIcon()),
      m_watch(new QTimer()),
      m_trayWasThere(QSystemTrayIcon::isSystemTrayAvailable()) {
    QObject::connect(m_icon, &QSystemTrayIcon::activated,
                     [this](QSystemTrayIcon::ActivationReason reason) {
                         if (reason == QSystemTrayIcon::DoubleClick && onDoubleClick)
                             onDoubleClick();
                     });
    QObject::connect(m_watch, &QTimer::timeout, [this] { CheckTray(); });
    m_watch->start(kTrayWatchIntervalMs);
}

CQtTrayIcon::~CQtTrayIcon() {
    delete m_watch;
    delete m_icon;
}

bool CQtTrayIcon::IsSystemTrayAvailable() const { return QSystemTrayIcon::isSystemTrayAvailable(); }

bool CQtTrayIcon::Add(int iconId, const QString& tip) {
    m_icon->setIcon(LoadIconResource(iconId));
    m_icon->setToolTip(tip);
    m_icon->show();
    return IsSystemTrayAvailable();
}

bool CQtTrayIcon::Modify(int iconId, const QString& tip) {
    if (!m_icon->isVisible()) return false;
    m_icon->setIcon(LoadIconResource(iconId));
    m_icon->setToolTip(tip);
    return true;
}

bool CQtTrayIcon::Delete() {
    const bool shown = m_icon->isVisible();
    m_icon->hide();
    return shown;
}

void CQtTrayIcon::ShowMessage(const QString& title, const QString& text, int timeoutMs) {
    m_icon->showMessage(title, text, QSystemTrayIcon::Information, timeoutMs);
}

void CQtTrayIcon::SetContextMenu(QMenu* menu) { m_icon->setContextMenu(menu); }

void CQtTrayIcon::CheckTray() {
    const bool there = IsSystemTrayAvailable();
    const bool appeared = there && !m_trayWasThere;
    m_trayWasThere = there;
    if (appeared && onTrayAppeared) onTrayAppeared();
}
