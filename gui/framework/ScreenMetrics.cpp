#include "ScreenMetrics.h"

#include <QGuiApplication>
#include <QScreen>

QSize CQtScreenMetrics::ScreenSize() const {
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->geometry().size() : QSize(0, 0);
}

QRect CQtScreenMetrics::WorkArea() const {
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect();
}
