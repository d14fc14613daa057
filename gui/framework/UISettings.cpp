#include "UISettings.h"

#include <QEvent>
#include <QPointer>
#include <QWidget>
#include <QWindow>

#include "FrameFit.h"
#include "GuiServices.h"

namespace {

// The widths of window's frame around its client area; none before the window manager framed
// it.
QMargins FrameMargins(const QWidget& window) {
    const QRect frame = window.frameGeometry();
    const QRect client = window.geometry();
    return QMargins(client.x() - frame.x(), client.y() - frame.y(),
                    frame.x() + frame.width() - client.x() - client.width(),
                    frame.y() + frame.height() - client.y() - client.height());
}

// Gives window the frame frame (with these margins), fitted into the work area of the screen
// it lands on and never below the window's minimum size.
void PlaceFrame(QWidget& window, const QRect& frame, const QMargins& margins) {
    const QRect area = GuiServices::Screen().WorkAreaFor(frame);
    const QRect fitted = FitFrameIntoArea(frame, area, window.minimumSize().grownBy(margins));
    window.move(fitted.topLeft());
    window.resize(fitted.size().shrunkBy(margins));
}

// The window manager frames a window only after it is first shown: until then its margins
// read as none, and the window's minimum size may not be set yet. This watch places the frame
// again once they are known, so the frame keeps the stored size and fits the screen, and
// then goes: at the first move or resize that comes with margins, or else when the window is
// first exposed (a window larger than the screen may be framed where it was put, and so get
// no move at all).
class CFramePlacementWatch : public QObject {
public:
    CFramePlacementWatch(QWidget& window, const QRect& frame)
        : QObject(&window), m_window(window), m_frame(frame) {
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
        PlaceFrame(m_window, m_frame, margins);
        deleteLater();
        return false;
    }

private:
    void WatchExposure() {
        if (m_exposed || !m_window.windowHandle()) return;
        m_exposed = m_window.windowHandle();
        m_exposed->installEventFilter(this);
    }

    QWidget& m_window;
    QRect m_frame;
    QPointer<QWindow> m_exposed;
};

}  // namespace

void StoreWindowPlacement(const QWidget& window, CUISettings& settings) {
    const QRect frame = window.frameGeometry();
    settings.x = frame.x();
    settings.y = frame.y();
    settings.width = frame.width();
    settings.height = frame.height();
}

void RestoreWindowPlacement(QWidget& window, const CUISettings& settings) {
    const QRect frame(settings.x, settings.y, settings.width, settings.height);
    const QMargins margins = FrameMargins(window);
    PlaceFrame(window, frame, margins);
    if (margins.isNull()) new CFramePlacementWatch(window, frame);
}
