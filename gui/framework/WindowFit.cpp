#include "WindowFit.h"

#include <QEvent>
#include <QPointer>
#include <QRect>
#include <QWidget>
#include <QWindow>

#include "FrameFit.h"
#include "GuiServices.h"

namespace {

// Watches window until it is framed (see WhenFramed), then calls placed once and goes.
class CFramedWatch : public QObject {
public:
    CFramedWatch(QWidget& window, std::function<void(const QMargins&)> placed)
        : QObject(&window), m_window(window), m_placed(std::move(placed)) {
        window.installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == &m_window && event->type() == QEvent::Show) WatchExposure();
        const bool exposed =
            watched == m_exposed && event->type() == QEvent::Expose && m_exposed->isExposed();
        const bool moved = watched == &m_window &&
                           (event->type() == QEvent::Move || event->type() == QEvent::Resize);
        if (!exposed && !moved) return false;
        const QMargins margins = FrameMargins(m_window);
        if (moved && margins.isNull()) return false;
        m_window.removeEventFilter(this);
        if (m_exposed) m_exposed->removeEventFilter(this);
        // Done before placed runs: what it moves and resizes is not watched again.
        const std::function<void(const QMargins&)> placed = std::move(m_placed);
        deleteLater();
        placed(margins);
        return false;
    }

private:
    void WatchExposure() {
        if (m_exposed || !m_window.windowHandle()) return;
        m_exposed = m_window.windowHandle();
        m_exposed->installEventFilter(this);
    }

    QWidget& m_window;
    std::function<void(const QMargins&)> m_placed;
    QPointer<QWindow> m_exposed;
};

// The window whose frame tells where window will be and how it will be framed: window itself
// once framed, else its owner's window when that is shown.
const QWidget& FramedStandIn(const QWidget& window) {
    if (!FrameMargins(window).isNull() || !window.parentWidget()) return window;
    const QWidget* owner = window.parentWidget()->window();
    return owner->isVisible() ? *owner : window;
}

void MoveFrameIntoWorkArea(QWidget& window) {
    const QRect frame = window.frameGeometry();
    const QRect area = GuiServices::Screen().WorkAreaFor(frame);
    // The size is kept: a frame larger than the area goes to its left and top edges.
    const QRect moved = FitFrameIntoArea(frame, area, frame.size());
    if (moved.topLeft() != frame.topLeft()) window.move(moved.topLeft());
}

}  // namespace

QMargins FrameMargins(const QWidget& window) {
    const QRect frame = window.frameGeometry();
    const QRect client = window.geometry();
    return QMargins(client.x() - frame.x(), client.y() - frame.y(),
                    frame.x() + frame.width() - client.x() - client.width(),
                    frame.y() + frame.height() - client.y() - client.height());
}

void WhenFramed(QWidget& window, std::function<void(const QMargins&)> placed) {
    new CFramedWatch(window, std::move(placed));
}

QSize ClientRoom(const QWidget& window) {
    const QWidget& standIn = FramedStandIn(window);
    const QRect area = GuiServices::Screen().WorkAreaFor(standIn.frameGeometry());
    if (area.isEmpty()) return QSize();
    return area.size().shrunkBy(FrameMargins(standIn));
}

void KeepInWorkArea(QWidget& window, std::function<void(QSize room)> fit) {
    fit(ClientRoom(window));
    WhenFramed(window, [&window, fit = std::move(fit)](const QMargins&) {
        fit(ClientRoom(window));
        MoveFrameIntoWorkArea(window);
    });
}
