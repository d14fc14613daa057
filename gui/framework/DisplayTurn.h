#pragma once
// The window's display clock: brings what the window shows up to date and paints it, at most
// once per interval however often the server's events come. A change asks for a turn
// (Schedule); the window's own repaints wait for the next turn too, so the changes of an
// interval are shown and painted together, once. The interval is at least minInterval and
// grows with what a turn costs the thread (showing, painting, waiting for the display server,
// and on a busy machine the waits for the CPU that its work brings), up to kMaxInterval, so that
// display work keeps to about 1/kShare of the thread: the window's thread is the server's, and
// a client's greeting waits while it paints.
//
// A turn runs in steps, with the server's work between them: the first ones show what changed
// (show returns true while it has more to show, and shows the next part in the next step), the
// next ones paint it, each within kStepCpu of CPU time (CPaintBudget: a long list paints part
// of its rows per step). After each step the thread is left to the server for as long as the
// step kept it from it on this machine, so that no greeting waits for a whole turn.
//
// The administrator is not kept waiting: a turn asked for after a quiet interval runs at
// once, and input to the window (a key, a click, the wheel, resizing it) brings the next turn
// within minInterval and has it shown and painted whole in one step. Only the window's own
// repaints wait: an expose (the window shown or uncovered) paints at once, and popups, menus
// and dialogs are windows of their own.
//
//     auto* turn = new CDisplayTurn(window, 100ms, [this] { return ShowPendingChanges(); });
//     turn->Schedule();  // something to show

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <chrono>
#include <functional>
#include <optional>

#include "platform/ThreadTimes.h"

class QWidget;

class CDisplayTurn : public QObject {
    Q_OBJECT

public:
    // A turn may take this share of the time at most (1/32).
    static constexpr int kShare = 32;
    static constexpr std::chrono::milliseconds kMaxInterval{3000};
    // The CPU time of one step of painting.
    static constexpr std::chrono::microseconds kStepCpu{1000};

    // show brings the window's views up to date, a part at a time: true while there is more to
    // show. The turn is a child of window.
    CDisplayTurn(QWidget* window, std::chrono::milliseconds minInterval,
                 std::function<bool()> show);

    // Something changed: the next turn shows it.
    void Schedule();
    // The time between two turns now.
    std::chrono::milliseconds Interval() const { return m_interval; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The wait until the next turn may run.
    int Delay() const;
    // The administrator acts on the window: the next turn comes within minInterval, whole.
    void Hurry();
    // Runs the turn's next step: shows (part of) what changed, or paints (part of) it.
    void Run();
    // Paints what the window has to paint, within cpu (none: all of it); true when a view left
    // part of it for the next step.
    bool Paint(std::optional<std::chrono::nanoseconds> cpu);
    // How much longer than its CPU time work takes the thread on this machine now (1 when
    // nothing else wants the CPU), as found since the last turn.
    void MeasureBusy();
    void EndTurn();

    QWidget* m_window;
    std::chrono::milliseconds m_minInterval;
    std::chrono::milliseconds m_interval;
    std::function<bool()> m_show;
    QElapsedTimer m_sinceTurn;
    QTimer m_timer;
    bool m_running = false;
    bool m_changed = false;  // something to show since the last turn showed
    bool m_hurried = false;  // input since the last turn
    // Where the turn is: none under way, showing, painting.
    enum class Step { Start, Show, Paint };
    Step m_step = Step::Start;
    // What the turn under way cost so far: wall time and CPU time of its steps.
    std::chrono::nanoseconds m_turnWall{0};
    std::chrono::nanoseconds m_turnCpu{0};
    double m_busy = 1;
    std::optional<ThreadTimes> m_lastTimes;
};
