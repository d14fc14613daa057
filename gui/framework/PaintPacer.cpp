#include "PaintPacer.h"

#include <QCoreApplication>
#include <QEvent>
#include <QWidget>
#include <algorithm>

CPaintPacer::CPaintPacer(QWidget* window, std::chrono::milliseconds minInterval)
    : QObject(window), m_window(window), m_minInterval(minInterval), m_interval(minInterval) {
    m_release.setSingleShot(true);
    connect(&m_release, &QTimer::timeout, this, &CPaintPacer::Release);
    window->installEventFilter(this);
}

bool CPaintPacer::eventFilter(QObject* watched, QEvent* event) {
    if (watched != m_window || event->type() != QEvent::UpdateRequest || m_releasing) return false;
    // Every request waits for the pacer, which paints what changed meanwhile together.
    if (!m_release.isActive()) {
        const qint64 since = m_sincePaint.isValid() ? m_sincePaint.elapsed() : m_interval.count();
        m_release.start(static_cast<int>(std::max<qint64>(0, m_interval.count() - since)));
    }
    return true;
}

void CPaintPacer::Release() {
    QElapsedTimer painting;
    painting.start();
    m_releasing = true;
    QEvent request(QEvent::UpdateRequest);
    QCoreApplication::sendEvent(m_window, &request);
    m_releasing = false;
    // A slow paint (a long list, a busy machine) spaces the next ones out.
    const auto paintMs = std::chrono::milliseconds(painting.elapsed());
    m_interval =
        std::clamp(paintMs * kPaintShare, m_minInterval, std::max(m_minInterval, kMaxInterval));
    m_sincePaint.restart();
}
