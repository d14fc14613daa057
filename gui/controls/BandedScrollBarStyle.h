#pragma once
// The application's style, drawing a tall scroll bar in horizontal bands of a few dozen lines.
// Qt's raster engine hands a fill of more than about 96 lines (the Fusion scroll bar's gradient,
// its border lines) to Qt's thread pool and waits for the pool's threads; on a busy machine
// each of them waits for a CPU first, and the window's thread, which is the server's, waits
// with them. Each band is drawn into an image of its own height, so that every fill stays on
// the window's thread, and copied into place: the pixels are the same.
//
//     auto* style = new CBandedScrollBarStyle(list);   // the list owns it
//     list->verticalScrollBar()->setStyle(style);

#include <QProxyStyle>

class CBandedScrollBarStyle : public QProxyStyle {
    Q_OBJECT

public:
    explicit CBandedScrollBarStyle(QObject* owner);

    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                            QPainter* painter, const QWidget* widget) const override;
};
