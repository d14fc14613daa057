#pragma once
// Where a window's frame goes on the screens there are now: a placement stored on another
// screen, at another resolution or scale factor is fitted into the work area of the screen
// it lands on, with its title bar where the administrator can reach it.
//
// Rectangles are frames (the window with the window manager's frame), in Qt's device-
// independent pixels, as QScreen gives its geometry and work area.

#include <QRect>
#include <QSize>
#include <vector>

// frame fitted into area: first moved (its size kept) so that it lies inside the area, then
// shrunk to the area's size, never below minimum. A frame that cannot fit (its minimum is
// larger than the area) sits at the area's left and top edges, so its title bar shows.
// An empty area leaves the frame as it is.
QRect FitFrameIntoArea(const QRect& frame, const QRect& area, QSize minimum);

// Of screens (their geometries), the index of the one frame lands on: the one that holds the
// largest part of it, or, when it lies on none, the nearest (the first on a tie); -1 for no
// screens.
int ScreenForFrame(const QRect& frame, const std::vector<QRect>& screens);
