#pragma once
// The seam of the screens' sizes and work areas (a screen less panels and docks), so that
// placement rules can be tested on any screen. Sizes are in Qt's device-independent pixels.

#include <QRect>
#include <QSize>

class IScreenMetrics {
public:
    virtual ~IScreenMetrics() = default;
    // The primary screen.
    virtual QSize ScreenSize() const = 0;
    virtual QRect WorkArea() const = 0;
    // The work area of the screen a window's frame lands on: the one holding the largest part
    // of it, or the nearest one (ScreenForFrame); empty when there is no screen.
    virtual QRect WorkAreaFor(const QRect& frame) const = 0;
};

// The screens Qt knows; 0 x 0 and empty areas when there is none.
class CQtScreenMetrics : public IScreenMetrics {
public:
    QSize ScreenSize() const override;
    QRect WorkArea() const override;
    QRect WorkAreaFor(const QRect& frame) const override;
};
