#include "UISettings.h"

#include <QWidget>

#include "FrameFit.h"
#include "GuiServices.h"
#include "WindowFit.h"

namespace {

// Gives window the frame frame (with these margins), fitted into the work area of the screen
// it lands on and never below the window's minimum size.
void PlaceFrame(QWidget& window, const QRect& frame, const QMargins& margins) {
    const QRect area = GuiServices::Screen().WorkAreaFor(frame);
    const QRect fitted = FitFrameIntoArea(frame, area, window.minimumSize().grownBy(margins));
    window.move(fitted.topLeft());
    window.resize(fitted.size().shrunkBy(margins));
}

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
    // Placed again once the margins are known, so the frame keeps the stored size and fits
    // the screen (the window's minimum size may not be set before either).
    if (margins.isNull())
        WhenFramed(window,
                   [&window, frame](const QMargins& framed) { PlaceFrame(window, frame, framed); });
}
