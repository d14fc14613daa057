#pragma once
// Centring a window over its parent, its owner or the work area.
//
// Rectangles here are in Win32 form where it matters: right = left + width, bottom = top +
// height; QRect's width() and height() are used, never right() or bottom().

#include <QPoint>
#include <QRect>
#include <QSize>

class QWidget;

// The top-left corner of a window of size centred over over and kept inside area:
//   x = (left + right) / 2 - width / 2, truncating;
//   x left of the area becomes its left edge; else a right edge beyond the area's moves back
//   to it; the same for y. So a window larger than the area sits at its left and top edges.
QPoint CenteredPosition(QSize size, const QRect& over, const QRect& area);

// Moves window (size kept) to the centre of:
//   a child window: center (a sibling or the parent; default the parent), within the
//   parent's client area, in the parent's coordinates;
//   a top-level window: center or else its owner (transient parent), when that is visible and
//   not minimised, else the work area (screen seam); within the work area.
// A window not yet framed by the window manager is taken to get the frame of the window it
// centres on. False when a child has no parent.
bool CenterWindow(QWidget* window, QWidget* center = nullptr);
