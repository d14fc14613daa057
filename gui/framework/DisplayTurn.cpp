#include "DisplayTurn.h"

#include <QCoreApplication>
#include <QEvent>
#include <QWidget>
#include <algorithm>

CDisplayTurn::CDisplayTurn(QWidget* window, std::chrono::milliseconds minInterval,
                           std::function<void()> show)
    : QObject(window),
      m_window(window),
      m_minInterval(minInterval),
      m_interval(minInterval),
      m_show(std::move(show)) {
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &CDisplayTurn::Run);
    window->installEventFilter(this);
}

void CDisplayTurn::Schedule() {
    if (m_timer.isActive()) return;
    const qint64 since = m_sinceTurn.isValid() ? m_sinceTurn.elapsed() : m_interval.count();
    m_timer.start(static_cast<int>(std::max<qint64>(0, m_interval.count() - since)));
}

bool CDisplayTurn::eventFilter(QObject* watched, QEvent* event) {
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
