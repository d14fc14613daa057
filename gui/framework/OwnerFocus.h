#pragma once
// The keyboard handed back to the window a modal box or popup was shown over, once it closed.
//
// A window manager gives the keyboard back to a closed dialog's owner by itself. Without one
// (a bare X server) nothing does: the X server passes the focus of an unmapped window to its
// parent, the root window, and every key goes nowhere until the owner is clicked.

class QWidget;

// Activates owner's window when it is still shown; nothing for a null or hidden owner.
void GiveKeyboardBackTo(QWidget* owner);
