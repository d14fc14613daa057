/*
 * Activates the owner's window again, but only while it is shown.
 */
#include "OwnerFocus.h"

#include <QWidget>

void GiveKeyboardBackTo(QWidget* owner) {
    if (!owner) return;
    QWidget* window = owner->window();
    if (!window->isVisible() || window->isMinimized()) return;
    window->activateWindow();
}
