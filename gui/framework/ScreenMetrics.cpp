/*
 * Implements the screen seam with Qt: size and work area come from the primary screen, and
 * WorkAreaFor gathers every screen's geometry for ScreenForFrame to pick one.
 */
#include "ScreenMetrics.h"

#include <QGuiApplication>
#include <QScreen>
#include <vector>

#include "FrameFit.h"

QSize CQtScreenMetrics::ScreenSize() const {
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->geometry().size() : QSize(0, 0);
}

QRect CQtScreenMetrics::WorkArea() const {
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect();
}

QRect CQtScreenMetrics::WorkAreaFor(const QRect& frame) const {
    const QList<QScreen*> screens = QGuiApplication::screens();
    std::vector<QRect> geometries;
    for (const QScreen* screen : screens) geometries.push_back(screen->geometry());
    // Geometries were pushed in the order of screens, so the index returned also selects from
    // screens; a negative one gives an empty rectangle.
    const int landsOn = ScreenForFrame(frame, geometries);
    return landsOn < 0 ? QRect() : screens[landsOn]->availableGeometry();
}
