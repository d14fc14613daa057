#pragma once
// Paints a window at most once per interval, however often its contents change: the update
// requests that come sooner are merged into one at the interval's end. The interval is at
// least minInterval and grows with the time a paint takes, so that painting never takes more
// than about 1/kPaintShare of the thread: changes then cost the server thread (which is the
// window's thread) a bounded share of its time, not a paint per event.
//
// Only the window's own repaints wait: an expose (the window shown or uncovered) paints at
// once, and popups, menus and dialogs are windows of their own.
//
//     new CPaintPacer(mainWindow, std::chrono::milliseconds(40));  // a child of the window

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <chrono>

class QWidget;

class CPaintPacer : public QObject {
    Q_OBJECT

public:
    // A paint may take this share of the time at most (1/8).
    static constexpr int kPaintShare = 8;
    static constexpr std::chrono::milliseconds kMaxInterval{250};

    CPaintPacer(QWidget* window, std::chrono::milliseconds minInterval);

    // The time between two paints now.
    std::chrono::milliseconds Interval() const { return m_interval; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Paints what is due now.
    void Release();

    QWidget* m_window;
    std::chrono::milliseconds m_minInterval;
    std::chrono::milliseconds m_interval;
    QElapsedTimer m_sincePaint;
    QTimer m_release;
    bool m_releasing = false;
};
