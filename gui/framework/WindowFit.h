#pragma once
// Top-level windows kept in the work area of their screen, frame and all. The window manager
// frames a window only after it is first shown: until then its frame's margins read as none,
// so a window is first fitted with its owner's margins as the best guess, and fitted again
// once it is framed.
//
//     KeepInWorkArea(dialog, [&](QSize room) { dialog.setFixedSize(natural.boundedTo(room)); });
//     CenterWindow(&dialog);   // the caller places it first; the second fitting moves it in
//     dialog.exec();
//
// Sizes are Qt's device-independent pixels, as the screen seam gives them.

#include <QMargins>
#include <QSize>
#include <functional>

class QWidget;

// The widths of window's frame around its client area; none before the window manager framed
// it.
QMargins FrameMargins(const QWidget& window);

// Calls placed with window's frame margins once the window manager has framed it: at the
// first move or resize that comes with margins, or else when the window is first exposed (a
// window larger than the screen may be framed where it was put, and so get no move at all;
// without a window manager the margins stay none).
void WhenFramed(QWidget& window, std::function<void(const QMargins&)> placed);

// The largest client area window may have so that its frame fits the work area of the screen
// it is on: the work area less the frame's margins (less the owner's, on the owner's screen,
// while window is not framed yet). An invalid size when there is no screen.
QSize ClientRoom(const QWidget& window);

// Lets fit size window for the room it has (ClientRoom) now, and again once the window is
// framed; then its frame is moved into the work area, its size kept.
void KeepInWorkArea(QWidget& window, std::function<void(QSize room)> fit);
