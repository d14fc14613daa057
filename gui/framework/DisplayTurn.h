#pragma once
// The window's display clock: brings what the window shows up to date and paints it, at most
// once per interval however often the server's events come. A change asks for a turn
// (Schedule); the window's own repaints wait for the next turn too, so the changes of an
// interval are shown and painted together, once. The interval is at least minInterval and
// grows with the time a turn takes (showing, painting, and waiting for the display server or
// for the CPU), up to kMaxInterval, so that display work keeps to about 1/kShare of the
// thread: the window's thread is the server's, and a client's greeting waits while it paints.
//
// The administrator is not kept waiting: a turn asked for after a quiet interval runs at
// once, and input to the window (a key, a click, the wheel, resizing it) brings the next turn
// within minInterval. Only the window's own repaints wait: an expose (the window shown or
// uncovered) paints at once, and popups, menus and dialogs are windows of their own.
//
//     auto* turn = new CDisplayTurn(window, 100ms, [this] { ShowPendingChanges(); });
//     turn->Schedule();  // something to show

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <chrono>
#include <functional>

class QWidget;

class CDisplayTurn : public QObject {
    Q_OBJECT

public:
    // A turn may take this share of the time at most (1/32).
    static constexpr int kShare = 32;
    static constexpr std::chrono::milliseconds kMaxInterval{3000};

    // show brings the window's views up to date; the turn is a child of window.
    CDisplayTurn(QWidget* window, std::chrono::milliseconds minInterval,
                 std::function<void()> show);

    // Something changed: the next turn shows it.
    void Schedule();
    // The time between two turns now.
    std::chrono::milliseconds Interval() const { return m_interval; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The wait until the next turn may run.
    int Delay() const;
    // The administrator acts on the window: the next turn comes within minInterval.
    void Hurry();
    // Shows what changed and paints it.
    void Run();

    QWidget* m_window;
    std::chrono::milliseconds m_minInterval;
    std::chrono::milliseconds m_interval;
    std::function<void()> m_show;
    QElapsedTimer m_sinceTurn;
    QTimer m_timer;
    bool m_running = false;
};
