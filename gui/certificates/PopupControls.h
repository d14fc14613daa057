#pragma once
// How the popups of this folder place their controls: at rectangles in dialog units of the
// popup's font, named "c<id>" after the dialog's control ids.

#include <QLabel>
#include <QRect>
#include <QString>
#include <type_traits>

#include "gui/framework/DialogUnits.h"

class QWidget;

namespace PopupControls {

// A new Widget on popup named "c<id>" (id 0: no name) with text, placed at dialogUnits.
// Labels show plain text.
template <class Widget>
Widget* Add(QWidget* popup, int id, const QRect& dialogUnits, const QString& text = {});

// The icon of the string table's icon id, 32 x 32, at dialogUnits.
void AddIcon(QWidget* popup, int iconId, const QRect& dialogUnits);

}  // namespace PopupControls

template <class Widget>
Widget* PopupControls::Add(QWidget* popup, int id, const QRect& dialogUnits, const QString& text) {
    auto* widget = new Widget(popup);
    if (id != 0) widget->setObjectName(QStringLiteral("c%1").arg(id));
    if constexpr (std::is_base_of_v<QLabel, Widget>) widget->setTextFormat(Qt::PlainText);
    if (!text.isEmpty()) widget->setText(text);
    PlaceInDialogUnits(widget, dialogUnits);
    return widget;
}
