#include "CenterWindow.h"

#include <QWidget>

#include "GuiServices.h"

namespace {

int CenteredCoordinate(int overStart, int overLength, int length, int areaStart, int areaLength) {
    int start = (overStart + (overStart + overLength)) / 2 - length / 2;
    if (start < areaStart)
        start = areaStart;
    else if (start + length > areaStart + areaLength)
        start = areaStart + areaLength - length;
    return start;
}

// The size of top-level window with its frame; while it has none yet, its size with the
// margins of center's frame (none without center).
QSize FrameSize(const QWidget& window, const QWidget* center) {
    const QSize frame = window.frameGeometry().size();
    if (frame != window.size() || !center) return frame;
    // The window manager frames a window only once it is shown; until then the frame of the
    // window it centres on is the best guess of its own.
    return frame + center->frameGeometry().size() - center->size();
}

}  // namespace

QPoint CenteredPosition(QSize size, const QRect& over, const QRect& area) {
    return QPoint(
        CenteredCoordinate(over.x(), over.width(), size.width(), area.x(), area.width()),
        CenteredCoordinate(over.y(), over.height(), size.height(), area.y(), area.height()));
}

bool CenterWindow(QWidget* window, QWidget* center) {
    if (!window->isWindow()) {
        QWidget* parent = window->parentWidget();
        if (!parent) return false;
        const QRect area = parent->rect();
        QRect over = area;
        if (center && center != parent)
            over = QRect(center->mapTo(parent, QPoint(0, 0)), center->size());
        window->move(CenteredPosition(window->size(), over, area));
        return true;
    }
    if (!center) center = window->parentWidget() ? window->parentWidget()->window() : nullptr;
    if (center && (!center->isVisible() || center->isMinimized())) center = nullptr;
    const QRect area = GuiServices::Screen().WorkArea();
    const QRect over = center ? center->frameGeometry() : area;
    // move() places the frame's corner; the frame's size is the window's outer size.
    window->move(CenteredPosition(FrameSize(*window, center), over, area));
    return true;
}
