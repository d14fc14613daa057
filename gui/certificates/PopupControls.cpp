#include "PopupControls.h"

#include <QAbstractButton>

#include "gui/framework/GuiResources.h"

void PopupControls::Place(QWidget* widget, const QRect& dialogUnits) {
    QRect pixels = DialogUnitsToPixels(widget->font(), dialogUnits);
    if (qobject_cast<QLabel*>(widget) || qobject_cast<QAbstractButton*>(widget))
        pixels.setSize(pixels.size().expandedTo(widget->sizeHint()));
    widget->setGeometry(pixels);
}

void PopupControls::AddIcon(QWidget* popup, int iconId, const QRect& dialogUnits) {
    auto* icon = Add<QLabel>(popup, 0, dialogUnits);
    icon->setPixmap(LoadIconResource(iconId).pixmap(32, 32));
}
