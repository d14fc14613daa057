/*
 * Places a string-table icon, drawn at 32 x 32 pixels, as an unnamed label at a dialog-unit
 * rectangle.
 */
#include "PopupControls.h"

#include "gui/framework/GuiResources.h"

void PopupControls::AddIcon(QWidget* popup, int iconId, const QRect& dialogUnits) {
    auto* icon = Add<QLabel>(popup, 0, dialogUnits);
    icon->setPixmap(LoadIconResource(iconId).pixmap(32, 32));
}
