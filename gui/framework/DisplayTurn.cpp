#include "DisplayTurn.h"

#include <QCoreApplication>
#include <QEvent>
#include <QWidget>
#include <algorithm>
#include <cmath>

#include "PaintBudget.h"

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
                           std::function<bool()> show)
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
    m_changed = true;
    if (!m_timer.isActive()) m_timer.start(Delay());
}

void CDisplayTurn::Hurry() {
    m_hurried = true;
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
    // The window's repaints wait for the turn, which paints what changed meanwhile together;
    // while a turn is under way, its paint takes them.
    if (m_step == Step::Start) Schedule();
    return true;
}

void CDisplayTurn::Run() {
    QElapsedTimer wall;
    wall.start();
    const std::chrono::nanoseconds cpu = ThreadCpuTime();
    m_running = true;
    if (m_step == Step::Start) {
        m_turnWall = m_turnCpu = {};
        m_changed = false;
        m_step = Step::Show;
    }
    // Each part of showing and of painting is a step of its own, unless the administrator
    // waits for it: then the rest of the turn runs in this step.
    bool painting = m_step == Step::Paint;
    if (m_step == Step::Show) {
        bool more = m_show();
        while (more && m_hurried) more = m_show();
        if (!more) m_step = Step::Paint;
        painting = !more && m_hurried;
    }
    if (painting)
        m_step =
            Paint(m_hurried ? std::nullopt : std::optional(kStepCpu)) ? Step::Paint : Step::Start;
    m_running = false;

    const std::chrono::nanoseconds stepCpu = ThreadCpuTime() - cpu;
    m_turnCpu += stepCpu;
    m_turnWall += std::chrono::nanoseconds(wall.nsecsElapsed());
    if (m_step == Step::Start) return EndTurn();
    // The thread is the server's again for as long as the step kept it from it, and never
    // longer than the shortest interval.
    const double gapMs = std::chrono::duration<double, std::milli>(stepCpu).count() * m_busy;
    m_timer.start(static_cast<int>(
        std::ceil(std::clamp(gapMs, 1.0, static_cast<double>(m_minInterval.count())))));
}

bool CDisplayTurn::Paint(std::optional<std::chrono::nanoseconds> cpu) {
    CPaintBudget budget(cpu);
    // One paint for everything shown; the request the views posted meanwhile is answered by
    // it.
    QCoreApplication::removePostedEvents(m_window, QEvent::UpdateRequest);
    QEvent request(QEvent::UpdateRequest);
    QCoreApplication::sendEvent(m_window, &request);
    return budget.Deferred();
}

void CDisplayTurn::MeasureBusy() {
    const std::optional<ThreadTimes> now = CurrentThreadTimes();
    if (now && m_lastTimes && now->ran > m_lastTimes->ran)
        m_busy = 1 + std::chrono::duration<double>(now->waited - m_lastTimes->waited) /
                         std::chrono::duration<double>(now->ran - m_lastTimes->ran);
    m_lastTimes = now;
}

void CDisplayTurn::EndTurn() {
    m_hurried = false;
    MeasureBusy();
    // A costly turn (a long list, a busy machine, a slow display server) spaces the next ones
    // out.
    const auto cost = std::max(
        m_turnWall, std::chrono::duration_cast<std::chrono::nanoseconds>(m_turnCpu * m_busy));
    m_interval = std::clamp(std::chrono::ceil<std::chrono::milliseconds>(cost * kShare),
                            m_minInterval, std::max(m_minInterval, kMaxInterval));
    m_sinceTurn.restart();
    // What changed while the turn painted is the next turn's.
    if (m_changed) m_timer.start(Delay());
}
