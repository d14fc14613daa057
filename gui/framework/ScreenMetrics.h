#pragma once
// The seam of the screen's size and work area (the screen less panels and docks), so that
// placement rules can be tested on any screen.

#include <QRect>
#include <QSize>

class IScreenMetrics {
public:
    virtual ~IScreenMetrics() = default;
    virtual QSize ScreenSize() const = 0;
    virtual QRect WorkArea() const = 0;
};

// The primary screen; 0 x 0 when there is none.
class CQtScreenMetrics : public IScreenMetrics {
public:
    QSize ScreenSize() const override;
    QRect WorkArea() const override;
};
