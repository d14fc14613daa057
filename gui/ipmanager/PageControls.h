#pragma once
// How the IP Manager's pages place their controls: at rectangles in dialog units of the
// page's font, named "c<id>" after the dialog's control ids.

#include <QRect>
#include <QString>

class QAbstractButton;
class QLabel;
class QWidget;

// Names widget "c<id>" (id 0: no name) and places it at dialogUnits; a label or a button
// never gets less room than its text needs. Returns widget.
template <class Widget>
Widget* PlaceControl(Widget* widget, int id, const QRect& dialogUnits);
void PlaceWidget(QWidget* widget, int id, const QRect& dialogUnits);

// A plain-text label; with a buddy its "&" marks the key that moves the focus there.
QLabel* AddLabel(QWidget* page, int id, const QString& text, const QRect& dialogUnits,
                 QWidget* buddy = nullptr);

// Breaks a button's text into lines that fit its width (a radio button with a long caption).
void WrapButtonText(QAbstractButton* button, const QString& text);

template <class Widget>
Widget* PlaceControl(Widget* widget, int id, const QRect& dialogUnits) {
    PlaceWidget(widget, id, dialogUnits);
    return widget;
}
