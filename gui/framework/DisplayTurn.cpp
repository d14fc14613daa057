#include "DisplayTurn.h"

#include <QCoreApplication>
#include <QEvent>
#include <QWidget>
#include <algorithm>

namespace {

// What the administrator does to the window's widgets.
bool IsInput(QEvent::Type type) {
    switch (type) {
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::Wheel: return true;
        default: return false;
    }
}

}  // namespace

CDisplayTurn::CDisplayTurn(QWidget* window, std::chrono::milliseconds minInterval,
                           std::function<void()> show)
    : QObject(window),
      m_window(window),
      m_minInterval(minInterval),
      m_interval(minInterval),
      m_show(std::move(show)) {
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &CDisplayTurn::Run);
    // Input reaches the window's children, and its repaints the window itself.
    QCoreApplication::instance()->installEventFilter(this);
}

int CDisplayTurn::Delay() const {
    const qint64 since = m_sinceTurn.isValid() ? m_sinceTurn.elapsed() : m_interval.count();
    return static_cast<int>(std::max<qint64>(0, m_interval.count() - since));
}

void CDisplayTurn::Schedule() {
    if (!m_timer.isActive()) m_timer.start(Delay());
}

void CDisplayTurn::Hurry() {
    m_interval = m_minInterval;
    if (m_timer.isActive() && m_timer.remainingTime() > Delay()) m_timer.start(Delay());
}

bool CDisplayTurn::eventFilter(QObject* watched, QEvent* event) {
    // A resize is the administrator's only when it is the window's: its widgets resize as
    // what they show changes (a list's scroll bar comes and goes as its rows do).
    const bool input = IsInput(event->type()) && watched->isWidgetType() &&
                       static_cast<QWidget*>(watched)->window() == m_window;
    if (input || (event->type() == QEvent::Resize && watched == m_window)) {
        Hurry();
        return false;
    }
    if (watched != m_window || event->type() != QEvent::UpdateRequest || m_running) return false;
    // The window's repaints wait for the turn, which paints what changed meanwhile together.
    Schedule();
    return true;
}

void CDisplayTurn::Run() {
    QElapsedTimer took;
    took.start();
    m_running = true;
    m_show();
    // One paint for everything of this interval; the request the views posted meanwhile is
    // answered by it.
    QCoreApplication::removePostedEvents(m_window, QEvent::UpdateRequest);
    QEvent request(QEvent::UpdateRequest);
    QCoreApplication::sendEvent(m_window, &request);
    m_running = false;
    // A slow turn (a long list, a busy machine, a slow display server) spaces the next ones out.
    const auto tookMs = std::chrono::milliseconds(took.elapsed());
    m_interval = std::clamp(tookMs * kShare, m_minInterval, std::max(m_minInterval, kMaxInterval));
    m_sinceTurn.restart();
}
